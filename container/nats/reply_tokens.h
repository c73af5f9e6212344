// CReplyTokens: one channel's requests that wait for an answer, each under a
// reply token of its own that ends the request's reply subject:
// "<slot><secret>", the slot in kSlotDigits hexadecimal digits and a fresh
// secret of kSecretBytes random bytes in hexadecimal. The slot finds the
// entry without a search; the secret, drawn anew for every request, makes
// the token unguessable and never valid twice.
//
// An entry ends with its answer, with a no-responder status, or when its
// deadline passes: at an answer that comes too late, or when a new request
// finds no free slot and the entries past their deadline are swept. An
// answer accepted once ends its entry, so a copy or a replay finds it
// answered. An answer that carries another request's digest
// (SRequestDigest) leaves the entry waiting for the real one.
//
// Bounded: `capacity` entries at most, made at construction. Any thread may
// call any operation. The entries are dealt over up to kMaxShards shards,
// each under a lock of its own held for a few field copies; a sending
// thread reserves in its own shard first, so senders seldom meet on a lock,
// and an answer locks only the shard of its slot.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/mutex.h"
#include "host/os/cache_line.h"
#include "container/nats/request_digest.h"

namespace container {

class CReplyTokens {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kSlotDigits = 4;
    static constexpr size_t kMaxCapacity = 0xFFFF;
    static constexpr size_t kSecretBytes = 16;
    static constexpr size_t kTokenLength = kSlotDigits + 2 * kSecretBytes;
    static constexpr size_t kMaxShards = 16;

    enum class Fate {
        kAnswers,       // the answer of an outstanding request: take it
        kUnknown,       // no request of ours has this token
        kAnswered,      // its request was answered already: a copy or a replay
        kExpired,       // its request's deadline had passed
        kOtherRequest,  // not made for the request of this token: echoed, forged or reflected
    };
    // A slot held between Reserve and Arm or Cancel, and its token.
    struct STicket {
        uint32_t slot = 0;
        std::array<uint8_t, kSecretBytes> secret{};
    };
    struct SChecked {
        Fate fate = Fate::kUnknown;
        int32_t sendId = 0;  // of the request, for kAnswers
    };

    // 1 to kMaxCapacity entries. `asyncOutstanding`, when given, is a count
    // its owner raises for each asynchronous request (negative send ID)
    // before it reserves; the table lowers it when such an entry ends (its
    // answer, a reply without one, its deadline). It must outlive the table.
    explicit CReplyTokens(size_t capacity, std::atomic<int64_t>* asyncOutstanding = nullptr);

    // Takes a free slot, in the calling thread's shard when it has one, and
    // draws its secret; false when every entry waits and none is past its
    // deadline, or no random bytes came. Entries swept for their deadline
    // are added to `expired`.
    bool Reserve(Clock::time_point now, STicket& ticket, int64_t& expired) noexcept;
    // Appends the ticket's token to a reply subject.
    static void AppendToken(const STicket& ticket, std::string& subject);
    // The request went out: its answer must carry `digest` by `deadline`.
    void Arm(const STicket& ticket, const SRequestDigest& digest, Clock::time_point deadline, int32_t sendId) noexcept;
    // The request did not go out: the slot is free again.
    void Cancel(const STicket& ticket) noexcept;

    // The fate of an answer that arrived on `token` at `now`, with the digest
    // it carries (null: none); kAnswers ends the entry. A status from the
    // server names no digest: `checkDigest` false accepts it for the token.
    SChecked Redeem(std::string_view token, const SRequestDigest* digest, Clock::time_point now,
                    bool checkDigest = true) noexcept {
        return Look(token, digest, now, checkDigest, true);
    }
    // The same fate, for an answer that will not be taken (it did not
    // decode): only an expired entry ends, a waiting one keeps waiting.
    SChecked Check(std::string_view token, const SRequestDigest* digest, Clock::time_point now) noexcept {
        return Look(token, digest, now, true, false);
    }

    // Ends every outstanding entry past its deadline now; how many.
    int64_t SweepExpired(Clock::time_point now) noexcept;

    size_t Capacity() const noexcept { return m_capacity; }

private:
    enum class State : uint8_t { kUnused, kReserved, kOutstanding, kAnswered, kExpired };
    struct SEntry {
        std::array<uint8_t, kSecretBytes> secret{};
        SRequestDigest digest;
        Clock::time_point deadline;
        int32_t sendId = 0;
        State state = State::kUnused;
    };
    // Slot s lives in shard s % shard count, at place s / shard count.
    struct alignas(qv::kCacheLineSize) SShard {
        CMutex lock;
        std::vector<SEntry> entries QV_GUARDED_BY(lock);
        // Free places in the order they came free, a ring: the place longest
        // free is issued next, so an ended entry keeps telling a copy or a
        // replay of its answer for as long as the shard allows.
        std::vector<uint32_t> free QV_GUARDED_BY(lock);
        size_t freeFirst QV_GUARDED_BY(lock) = 0;
        size_t freeCount QV_GUARDED_BY(lock) = 0;
    };

    // Takes a free place of `shard` for a ticket; false when it has none.
    bool TakeFree(SShard& shard, size_t shardIndex, STicket& ticket) QV_REQUIRES(shard.lock);
    SChecked Look(std::string_view token, const SRequestDigest* digest, Clock::time_point now, bool checkDigest,
                  bool endAnswered) noexcept;
    // Ends the shard's outstanding entries past their deadline; how many.
    int64_t SweepExpired(SShard& shard, Clock::time_point now) QV_REQUIRES(shard.lock);
    void Free(SShard& shard, uint32_t place, State ended) QV_REQUIRES(shard.lock);
    SShard& ShardOf(uint32_t slot) const noexcept { return m_shards[slot % m_shardCount]; }

    const size_t m_capacity;
    const size_t m_shardCount;
    const std::unique_ptr<SShard[]> m_shards;
    std::atomic<int64_t>* const m_asyncOutstanding;  // null: not counted
};

}  // namespace container
