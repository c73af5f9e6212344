// Send IDs: the 32-bit value stamped into every outgoing message (routing
// item 100, value 3) and brought back on its answer.
//
//   bits  0..12  slot index, 1..8191 (0 is never handed out)
//   bits 13..30  sequence number, stamped anew each time the ID is given back
//   bit  31      asynchronous flag: set for registration IDs of plug-ins,
//                clear for the IDs lent to synchronous sends
//
// Read as int32_t, asynchronous IDs are negative and synchronous ones positive.
#pragma once

#include <cstdint>

#include "host/channel_interfaces.h"

namespace qv {

inline constexpr uint32_t kSlotIndexMask = 0x1FFFu;
inline constexpr uint32_t kSequenceShift = 13;
inline constexpr uint32_t kSequenceCount = 1u << 18;
inline constexpr uint32_t kAsyncFlag = 0x80000000u;
// The largest slot index a send ID can carry, hence the largest pool.
inline constexpr int32_t kMaxSlotIndex = kMaxSendIdCapacity;
static_assert(static_cast<uint32_t>(kMaxSlotIndex) == kSlotIndexMask, "the slot index fills its bits");

constexpr uint32_t SlotIndexOf(int32_t sendId) noexcept {
    return static_cast<uint32_t>(sendId) & kSlotIndexMask;
}

constexpr uint32_t SequenceOf(int32_t sendId) noexcept {
    return (static_cast<uint32_t>(sendId) >> kSequenceShift) & (kSequenceCount - 1);
}

constexpr bool IsAsyncSendId(int32_t sendId) noexcept {
    return (static_cast<uint32_t>(sendId) & kAsyncFlag) != 0;
}

// The send ID with this slot index and sequence number (taken modulo 2^18).
constexpr int32_t MakeSendId(uint32_t slotIndex, uint32_t sequence, bool async) noexcept {
    const uint32_t bits =
        (slotIndex & kSlotIndexMask) | ((sequence << kSequenceShift) & ~kAsyncFlag) | (async ? kAsyncFlag : 0u);
    return static_cast<int32_t>(bits);
}

}  // namespace qv
