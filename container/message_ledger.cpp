#include "container/message_ledger.h"

#include <new>

namespace container {

CMessage* CMessageLedger::Create() noexcept {
    try {
        std::lock_guard<std::mutex> hold(m_lock);
        // Counting under the lock keeps serial numbers in creation order.
        const uint64_t serial = static_cast<uint64_t>(m_created.load()) + 1;
        CMessage* message = nullptr;
        if (!m_renewable.empty()) {
            message = m_renewable.back();
            m_renewable.pop_back();
            message->Renew(serial);
        } else {
            m_messages.push_back(std::make_unique<CMessage>(*this, serial));
            message = m_messages.back().get();
        }
        ++m_created;
        return message;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CMessageLedger::EnableRecycling(size_t quarantine) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_quarantineLength = quarantine > 0 ? quarantine : 1;
    m_recycling.store(true);
}

void CMessageLedger::NoteEnded(CMessage& message, MessageState how) noexcept {
    switch (how) {
        case MessageState::kReleased:
            ++m_released;
            break;
        case MessageState::kHandedToRouter:
            ++m_handedToRouter;
            break;
        case MessageState::kHandedToPlugin:
            ++m_handedToPlugin;
            break;
        case MessageState::kCreated:
            break;
    }
    if (!m_recycling.load()) {
        return;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    try {
        m_quarantine.push_back(&message);
        if (m_quarantine.size() > m_quarantineLength) {
            m_renewable.push_back(m_quarantine.front());
            m_quarantine.pop_front();
        }
    } catch (const std::bad_alloc&) {
        // Not recycled: the message simply stays kept.
    }
}

CMessage* CMessageLedger::MessageAt(size_t index) const {
    std::lock_guard<std::mutex> hold(m_lock);
    return index < m_messages.size() ? m_messages[index].get() : nullptr;
}

size_t CMessageLedger::Kept() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages.size();
}

bool CMessageLedger::Purge() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (Live() != 0) {
        return false;
    }
    m_messages.clear();
    m_quarantine.clear();
    m_renewable.clear();
    return true;
}

void CMessageLedger::ReportProblems(CProblemList& problems) const {
    problems.Add(Live(), "message(s) still live");
    problems.Add(DoubleReleases(), "double release(s)");
    problems.Add(SecondHandOvers(), "second hand-over(s)");
    problems.Add(UsesAfterRelease(), "use(s) after release");
}

std::string CMessageLedger::Problems() const {
    CProblemList problems;
    ReportProblems(problems);
    return problems.Text();
}

}  // namespace container
