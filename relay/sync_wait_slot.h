// SyncWaitSlot: one slot of the wait-slot table (relay/wait_slot_table.h),
// where a synchronous sender and the worker that brings its answer meet.
//
// One cache line, no lock: the slot is one 32-bit word that the sender and
// the workers move by compare-and-swap, and the sender sleeps on (a futex
// word, CORLA2::WaitOnWord), plus the answer it holds. The word carries the
// upper bits of the latest send's ID (its sequence number; the slot index is
// the slot's own place) and the slot's phase:
//
//   never lent  no send yet: answers are stale (but for send ID 0, which
//               finds nobody waiting in slot 0)
//   idle        the send is over: its answers find nobody waiting
//   armed       the send's sender waits (or is about to)
//   claimed     a worker writes the send's answer in; answered follows
//   answered    m_answer holds the answer, which the slot owns
//   released    the channel stopped: no answer will come, and the wait ends
//               as a time-out
//
// Only the sender moves the slot out of answered or released (Disarm, back
// to idle), so a signal that came after its wait timed out is cleared with
// it. kSleeper in the word says the sender sleeps on it (or is about to),
// so whoever ends the wait must wake it; without it nobody makes the call.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/message.h"
#include "host/os/cache_line.h"
#include "host/os/spin_wait.h"
#include "relay/send_id.h"

namespace qv {

namespace slot_word {

// The phases, in the bits of the slot index.
inline constexpr uint32_t kNeverLent = 0;
inline constexpr uint32_t kIdle = 1;
inline constexpr uint32_t kArmed = 2;
inline constexpr uint32_t kClaimed = 3;
inline constexpr uint32_t kAnswered = 4;
inline constexpr uint32_t kReleased = 5;
inline constexpr uint32_t kPhaseMask = 0x7u;
inline constexpr uint32_t kSleeper = 0x8u;
// The send ID's bits the word keeps: all but the slot index.
inline constexpr uint32_t kSendMask = ~kSlotIndexMask;
static_assert((kPhaseMask | kSleeper) <= kSlotIndexMask, "phase and sleeper fit in the slot index's bits");

constexpr uint32_t Make(int32_t sendId, uint32_t phase) noexcept {
    return (static_cast<uint32_t>(sendId) & kSendMask) | phase;
}

constexpr uint32_t PhaseOf(uint32_t word) noexcept {
    return word & kPhaseMask;
}

// Whether the word belongs to this send. Before its first lending a slot
// belongs to send ID 0 alone, which only slot 0, never lent, can match.
constexpr bool IsOfSend(uint32_t word, int32_t sendId) noexcept {
    if (PhaseOf(word) == kNeverLent) {
        return sendId == 0;
    }
    return (word & kSendMask) == (static_cast<uint32_t>(sendId) & kSendMask);
}

// The wait has ended: an answer, or the release.
constexpr bool HasEndedWait(uint32_t word) noexcept {
    return PhaseOf(word) == kAnswered || PhaseOf(word) == kReleased;
}

}  // namespace slot_word

// On a cache line of its own: neighbouring slots serve unrelated senders.
struct alignas(kCacheLineSize) SyncWaitSlot {
    std::atomic<uint32_t> m_word{slot_word::kNeverLent};
    // Written by the worker that claimed the slot, before it marks the slot
    // answered; read and cleared by the sender's Disarm after it.
    std::atomic<IEsbMessage*> m_answer{nullptr};
    // Whether spinning for this slot's answers has been paying. Kept here,
    // not per thread: the library's thread_locals would live in the dynamic
    // TLS of a library the container may unload while its threads live on.
    CORLA2::CAdaptiveSpin m_spin;
};
static_assert(sizeof(SyncWaitSlot) == kCacheLineSize, "one slot, one cache line");

}  // namespace qv
