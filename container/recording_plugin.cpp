#include "container/recording_plugin.h"

#include <new>

#include "container/message.h"
#include "container/routing_fields.h"
#include "container/wait_until.h"

namespace container {

CRecordingPlugin::~CRecordingPlugin() {
    ReleaseKept();
}

int32_t CRecordingPlugin::OnReceive(IEsbMessage* message) noexcept {
    if (message == nullptr) {
        return kNullMessage;
    }
    // Read first, so the record shows the answer as the channel delivered
    // it, whatever the hook does with its items.
    const CMessage* own = CMessage::From(message);
    const Record record{ReadSendId(message), own != nullptr ? own->Serial() : 0};
    std::shared_ptr<const Hook> hook;
    bool keep = false;
    {
        CMutexLock hold(m_lock);
        hook = m_hook;
        keep = m_keep;
    }
    if (hook != nullptr) {
        (*hook)(message);
        hook.reset();
    }
    // The answer ends here, handed to the plug-in; before the record
    // appears, so a test that saw the record also sees the answer ended.
    TakeAnswer(message, keep);
    IEsbMessage* unkept = nullptr;
    {
        CMutexLock hold(m_lock);
        try {
            ++m_receivedCount;
            if (m_keepRecords) {
                m_records.push_back(record);
            }
            if (keep) {
                m_kept.push_back(message);
            }
        } catch (const std::bad_alloc&) {
            // Better a missing record than a leak.
            unkept = keep ? message : nullptr;
        }
        // Under the lock, as the plug-in's last use: a test may destroy it
        // as soon as AwaitReceived has seen the record.
        m_recorded.notify_all();
    }
    if (unkept != nullptr) {
        DropKept(unkept);
    }
    return kReceived;
}

void CRecordingPlugin::DropKept(IEsbMessage* message) noexcept {
    // A container message ended when it was handed over; only somebody
    // else's message is still ours to release.
    if (CMessage::From(message) == nullptr) {
        message->Release();
    }
}

void CRecordingPlugin::TakeAnswer(IEsbMessage* message, bool keep) noexcept {
    if (CMessage* own = CMessage::From(message)) {
        own->HandOver(MessageState::kHandedToPlugin);
    } else if (!keep) {
        message->Release();
    }
}

void CRecordingPlugin::SetKeepMessages(bool keep) {
    CMutexLock hold(m_lock);
    m_keep = keep;
}

void CRecordingPlugin::SetOnReceive(Hook hook) {
    auto shared = hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr;
    CMutexLock hold(m_lock);
    m_hook = std::move(shared);
}

std::vector<CRecordingPlugin::Record> CRecordingPlugin::Received() const {
    CMutexLock hold(m_lock);
    return m_records;
}

size_t CRecordingPlugin::ReceivedCount() const {
    CMutexLock hold(m_lock);
    return m_receivedCount;
}

void CRecordingPlugin::SetKeepRecords(bool keep) {
    CMutexLock hold(m_lock);
    m_keepRecords = keep;
}

bool CRecordingPlugin::AwaitReceived(size_t count, int32_t timeoutMs) const {
    CUniqueLock hold(m_lock);
    return WaitUntil(m_recorded, hold, timeoutMs,
                     [this, count]() QV_REQUIRES(m_lock) { return m_receivedCount >= count; });
}

std::vector<IEsbMessage*> CRecordingPlugin::Kept() const {
    CMutexLock hold(m_lock);
    return m_kept;
}

size_t CRecordingPlugin::ReleaseKept() {
    std::vector<IEsbMessage*> kept;
    {
        CMutexLock hold(m_lock);
        kept.swap(m_kept);
    }
    for (IEsbMessage* message : kept) {
        DropKept(message);
    }
    return kept.size();
}

}  // namespace container
