#include "container/message_ledger.h"

#include <new>

namespace container {

CMessage* CMessageLedger::Create() noexcept
{
    try {
        std::lock_guard<std::mutex> hold(m_lock);
        // Counting under the lock keeps serial numbers in creation order.
        const uint64_t serial = static_cast<uint64_t>(m_created.load()) + 1;
        m_messages.push_back(std::make_unique<CMessage>(*this, serial));
        ++m_created;
        return m_messages.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CMessage* CMessageLedger::MessageAt(size_t index) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return index < m_messages.size() ? m_messages[index].get() : nullptr;
}

size_t CMessageLedger::Kept() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_messages.size();
}

bool CMessageLedger::Purge()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (Live() != 0) {
        return false;
    }
    m_messages.clear();
    return true;
}

void CMessageLedger::ReportProblems(CProblemList& problems) const
{
    problems.Add(Live(), "message(s) still live");
    problems.Add(DoubleReleases(), "double release(s)");
    problems.Add(UsesAfterRelease(), "use(s) after release");
}

std::string CMessageLedger::Problems() const
{
    CProblemList problems;
    ReportProblems(problems);
    return problems.Text();
}

}  // namespace container
