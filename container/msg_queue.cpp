#include "container/msg_queue.h"

#include <new>

#include "container/wait_until.h"

namespace container {

IEsbMessage* CMsgQueue::Pop(int32_t timeoutMs, uint64_t* tag) noexcept
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (m_entries.empty() && timeoutMs != 0) {
        ++m_waitingPoppers;
        m_popperCountChanged.notify_all();
        WaitUntil(m_pushed, hold, timeoutMs, [this] { return !m_entries.empty(); });
        --m_waitingPoppers;
        m_popperCountChanged.notify_all();
    }
    if (m_entries.empty()) {
        return nullptr;
    }
    const Entry front = m_entries.front();
    m_entries.pop_front();
    if (front.message != nullptr) {
        --m_count;
        ++m_dealtCount;
    }
    if (tag != nullptr) {
        *tag = front.tag;
    }
    return front.message;
}

int32_t CMsgQueue::Push(IEsbMessage* message, uint64_t tag) noexcept
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_freed) {
            ++m_pushesAfterFree;
            return kPushRefused;
        }
        const bool refusedInTurn =
            message != nullptr && m_refuseEvery > 0 && ++m_messagePushes % m_refuseEvery == 0;
        if (m_refusePushes || refusedInTurn) {
            ++m_refusedPushes;
            return kPushRefused;
        }
        m_entries.push_back(Entry{message, tag});
        if (message == nullptr) {
            ++m_nullPushes;
        } else if (++m_count > m_maxCount) {
            m_maxCount = m_count;
        }
    }
    m_pushed.notify_one();
    return kPushAccepted;
}

void CMsgQueue::SetRefuseEvery(int32_t n)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_refuseEvery = n;
    m_messagePushes = 0;
}

int32_t CMsgQueue::Count() noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
}

int32_t CMsgQueue::MaxCount() noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxCount;
}

void CMsgQueue::SetMaxWaiting(int32_t maxWaiting) noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxWaiting = maxWaiting;
    recordSetting(Setting::kMaxWaiting);
}

void CMsgQueue::SetMaxDelay(int32_t maxDelay) noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_maxDelay = maxDelay;
    recordSetting(Setting::kMaxDelay);
}

void CMsgQueue::recordSetting(Setting setting) noexcept
{
    try {
        m_settingOrder.push_back(setting);
    } catch (const std::bad_alloc&) {
        // The value is set; only the record of the order is lost.
    }
}

int32_t CMsgQueue::DealtCount() noexcept
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_dealtCount;
}

void CMsgQueue::SetRefusePushes(bool refuse)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_refusePushes = refuse;
}

int64_t CMsgQueue::NullPushes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nullPushes;
}

int64_t CMsgQueue::RefusedPushes() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_refusedPushes;
}

int64_t CMsgQueue::PushesAfterFree() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_pushesAfterFree;
}

std::optional<int32_t> CMsgQueue::MaxWaiting() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxWaiting;
}

std::optional<int32_t> CMsgQueue::MaxDelay() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_maxDelay;
}

std::vector<CMsgQueue::Setting> CMsgQueue::SettingOrder() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_settingOrder;
}

int32_t CMsgQueue::WaitingPoppers() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waitingPoppers;
}

bool CMsgQueue::AwaitWaitingPoppers(int32_t count, int32_t timeoutMs) const
{
    std::unique_lock<std::mutex> hold(m_lock);
    return WaitUntil(m_popperCountChanged, hold, timeoutMs, [this, count] { return m_waitingPoppers >= count; });
}

bool CMsgQueue::IsFreed() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_freed;
}

std::vector<IEsbMessage*> CMsgQueue::Retire()
{
    std::vector<IEsbMessage*> held;
    std::lock_guard<std::mutex> hold(m_lock);
    m_freed = true;
    for (const Entry& entry : m_entries) {
        if (entry.message != nullptr) {
            held.push_back(entry.message);
        }
    }
    m_entries.clear();
    m_count = 0;
    return held;
}

}  // namespace container
