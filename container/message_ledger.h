// CMessageLedger: makes the container's messages, numbers them and counts
// what becomes of them, so every test can end by proving that each message
// was released or handed on exactly once and nothing leaked.
//
// The ledger owns every message it made, ended ones included, until it is
// destroyed or Purge runs while no message is live; an ended message thus
// stays readable and a second Release lands in a counter instead of freed
// memory. For long runs the ledger can recycle ended messages instead: each
// sheds its heap parts (CMessage::ShedHeap) as it ends and waits in a
// quarantine of the given length before it is renewed, so a late use is
// still seen while the message sits there, at the cost of its fixed size. All operations may be
// called from any thread.
//
// Making and ending a message take no lock shared by all threads: messages
// come from an arena of slabs (CMessageArena) or, once recycling is on, from
// per-thread free lists (CMessageRecycler); the end counters are kept per
// shard of threads and summed when read.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/message.h"
#include "container/message_arena.h"
#include "container/message_recycler.h"
#include "container/mutex.h"
#include "container/problem_list.h"
#include "host/os/cache_line.h"

namespace container {

class CMessageLedger {
public:
    CMessageLedger() = default;
    CMessageLedger(const CMessageLedger&) = delete;
    CMessageLedger& operator=(const CMessageLedger&) = delete;

    // A new live message with the next serial number (the first is 1); the
    // ledger keeps owning it. Null when it cannot be allocated.
    CMessage* Create() noexcept;

    // From now on ended messages are renewed for Create once `quarantine`
    // later ones have ended. Messages a test keeps after they ended must not
    // be looked at once recycling is on. The first call sets the length.
    void EnableRecycling(size_t quarantine);

    // Called by the messages themselves.
    void NoteEnded(CMessage& message, MessageState how) noexcept;
    void NoteDoubleRelease() noexcept { ++m_doubleReleases; }
    void NoteSecondHandOver() noexcept { ++m_secondHandOvers; }
    void NoteUseAfterRelease() noexcept { ++m_usesAfterRelease; }

    int64_t Created() const noexcept { return m_created.load(); }
    int64_t Released() const noexcept { return Sum(&SEndTally::released); }
    int64_t HandedToRouter() const noexcept { return Sum(&SEndTally::handedToRouter); }
    int64_t HandedToPlugin() const noexcept { return Sum(&SEndTally::handedToPlugin); }
    int64_t Ended() const noexcept { return Released() + HandedToRouter() + HandedToPlugin(); }
    // Ends are read first: whatever they count was created before.
    int64_t Live() const noexcept {
        const int64_t ended = Ended();
        return Created() - ended;
    }
    // Releases of a message that had already ended (released or handed on).
    int64_t DoubleReleases() const noexcept { return m_doubleReleases.load(); }
    // Hand-overs of a message that had already ended.
    int64_t SecondHandOvers() const noexcept { return m_secondHandOvers.load(); }
    // Operations the channel made on a message after it ended.
    int64_t UsesAfterRelease() const noexcept { return m_usesAfterRelease.load(); }

    // The i-th message made since the last Purge, in order of creation, or
    // null past the end (recycled messages keep their first place).
    CMessage* MessageAt(size_t index) const;
    size_t Kept() const;

    // Frees every kept message when none is live; false (freeing nothing)
    // otherwise. Pointers to freed messages dangle afterwards; the counters
    // and serial numbers carry on.
    bool Purge();

    // "" when no message is live and none was released twice or used after
    // release; otherwise a text naming each problem.
    std::string Problems() const;
    void ReportProblems(CProblemList& problems) const;

private:
    static constexpr size_t kTallyShards = 16;
    struct alignas(qv::kCacheLineSize) SEndTally {
        std::atomic<int64_t> released{0};
        std::atomic<int64_t> handedToRouter{0};
        std::atomic<int64_t> handedToPlugin{0};
    };
    int64_t Sum(std::atomic<int64_t> SEndTally::*counter) const noexcept;

    mutable CMutex m_lock;  // guards turning recycling on and Purge
    CMessageArena m_arena{*this};
    CMessageRecycler m_recycler;
    // Set once recycling is on, so that while it is off ending a message
    // touches no recycling state.
    std::atomic<bool> m_recycling{false};
    alignas(qv::kCacheLineSize) std::atomic<int64_t> m_created{0};
    std::array<SEndTally, kTallyShards> m_ended;
    std::atomic<int64_t> m_secondHandOvers{0};
    std::atomic<int64_t> m_doubleReleases{0};
    std::atomic<int64_t> m_usesAfterRelease{0};
};

}  // namespace container
