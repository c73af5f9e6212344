/*
 * Creates messages from the recycler or the arena, gives them serial numbers and tallies how each
 * one ends. A message reports its own end through NoteEnded, which also passes it to the recycler
 * once recycling is on. Live is the difference between the created and ended counts, and Purge
 * depends on it before it frees anything.
 */
#include "container/message_ledger.h"

#include <new>

#include "container/thread_ticket.h"

namespace container {

CMessage* CMessageLedger::Create() noexcept {
    CMessage* message = m_recycling.load(std::memory_order_acquire) ? m_recycler.Take() : nullptr;
    // The serial 0 is only a placeholder; Renew below sets the real one for new and recycled
    // messages alike.
    if (message == nullptr && (message = m_arena.Make(0)) == nullptr) {
        return nullptr;
    }
    // Counted once the message exists, so a failed Create uses no serial.
    message->Renew(static_cast<uint64_t>(m_created.fetch_add(1)) + 1);
    return message;
}

void CMessageLedger::EnableRecycling(size_t quarantine) {
    CMutexLock hold(m_lock);
    if (!m_recycler.Started()) {
        m_recycler.Start(quarantine);
    }
    // Stored after Start with release order, so a thread that reads true also sees the recycler
    // started.
    m_recycling.store(true, std::memory_order_release);
}

int64_t CMessageLedger::Sum(std::atomic<int64_t> SEndTally::*counter) const noexcept {
    int64_t sum = 0;
    for (const SEndTally& tally : m_ended) {
        // Shards are read one after another, so while messages are ending the sum is not an exact
        // snapshot.
        sum += (tally.*counter).load();
    }
    return sum;
}

void CMessageLedger::NoteEnded(CMessage& message, MessageState how) noexcept {
    // Threads with tickets 3 and 19 share shard 3, which is why the counters are still atomic.
    SEndTally& tally = m_ended[ThreadTicket() % kTallyShards];
    switch (how) {
        case MessageState::kReleased:
            ++tally.released;
            break;
        case MessageState::kHandedToRouter:
            ++tally.handedToRouter;
            break;
        case MessageState::kHandedToPlugin:
            ++tally.handedToPlugin;
            break;
        case MessageState::kCreated:
            break;
    }
    if (m_recycling.load(std::memory_order_acquire)) {
        // Nobody may look at it any more: only what catches a late use stays.
        message.ShedHeap();
        // Comes last, because from here on another thread's Create may take the message and renew
        // it.
        m_recycler.Retire(message);
    }
}

CMessage* CMessageLedger::MessageAt(size_t index) const {
    return m_arena.At(index);
}

size_t CMessageLedger::Kept() const {
    return m_arena.Size();
}

bool CMessageLedger::Purge() {
    CMutexLock hold(m_lock);
    if (Live() != 0) {
        return false;
    }
    // Goes before the arena, since the recycler links messages that lie in the arena's slabs.
    m_recycler.Clear();
    m_arena.Clear();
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
