/*
 * Keeps the table that matches answers to waiting requests. A sender calls Reserve, puts the token
 * into its subject with AppendToken, then calls either Arm or Cancel; an answer goes through Look,
 * which judges it and may end the entry. Places leave a shard's ring in TakeFree and return to it
 * in Free, both under that shard's lock. No operation holds two shard locks at once.
 */
#include "container/nats/reply_tokens.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <openssl/crypto.h>

#include "container/nats/secure_random.h"

namespace container {

namespace {

constexpr int kBitsPerByte = 8;
constexpr size_t kSlotBytes = CReplyTokens::kSlotDigits / 2;
// A slot travels as two bytes, so the largest, 0xFFFF, must stay below 65536. AppendToken and Look
// write and read exactly these two bytes and have to change together with kSlotDigits.
static_assert(CReplyTokens::kMaxCapacity < (size_t{1} << (kBitsPerByte * kSlotBytes)));

}  // namespace

// A capacity of 0 becomes 1. There are never more shards than entries, so each shard has at least
// one place and the ring's modulus is never zero.
CReplyTokens::CReplyTokens(size_t capacity, std::atomic<int64_t>* asyncOutstanding)
    : m_capacity(std::clamp<size_t>(capacity, 1, kMaxCapacity)),
      m_shardCount(std::min(m_capacity, kMaxShards)),
      m_shards(new SShard[m_shardCount]),
      m_asyncOutstanding(asyncOutstanding) {
    for (size_t index = 0; index < m_shardCount; ++index) {
        SShard& shard = m_shards[index];
        CMutexLock lock(shard.lock);
        // Slots index, index + count, ...: below the capacity.
        const size_t places = (m_capacity - index + m_shardCount - 1) / m_shardCount;
        // With capacity 20 and 16 shards, shard 3 gets (20 - 3 + 15) / 16 = 2 places, slots 3 and
        // 19, while shard 4 gets 31 / 16 = 1, slot 4.
        shard.entries.resize(places);
        shard.free.resize(places);
        for (size_t place = 0; place < places; ++place) {
            shard.free[place] = static_cast<uint32_t>(place);
        }
        shard.freeCount = places;
    }
}

// Without random bytes it fails before a slot is taken, so there is nothing to cancel. `expired`
// is added to, not set.
bool CReplyTokens::Reserve(Clock::time_point now, STicket& ticket, int64_t& expired) noexcept {
    // Drawn outside the lock: the generator may take a while once a block.
    if (!FillSecureRandom(ticket.secret.data(), ticket.secret.size())) {
        return false;
    }
    // Each thread starts at a shard of its own, dealt in the order threads
    // first reserve; a full shard sends it on to the next.
    static std::atomic<size_t> s_threadsSeen{0};
    // The number belongs to the thread and is shared by all tables; the modulus below fits it to
    // this table's shard count.
    thread_local const size_t t_firstShard = s_threadsSeen.fetch_add(1, std::memory_order_relaxed);
    const size_t first = t_firstShard % m_shardCount;
    for (size_t step = 0; step < m_shardCount; ++step) {
        SShard& shard = m_shards[(first + step) % m_shardCount];
        CMutexLock lock(shard.lock);
        if (TakeFree(shard, (first + step) % m_shardCount, ticket)) {
            return true;
        }
    }
    // Every entry waits: all those past their deadline end now.
    bool taken = false;
    for (size_t step = 0; step < m_shardCount; ++step) {
        SShard& shard = m_shards[(first + step) % m_shardCount];
        CMutexLock lock(shard.lock);
        expired += SweepExpired(shard, now);
        // The sweep goes on through all shards after a place is found, but `taken` stops a second
        // TakeFree. That would overwrite the ticket's slot and leave the first place reserved with
        // no ticket to free it.
        taken = taken || TakeFree(shard, (first + step) % m_shardCount, ticket);
    }
    return taken;
}

bool CReplyTokens::TakeFree(SShard& shard, size_t shardIndex, STicket& ticket) {
    if (shard.freeCount == 0) {
        return false;
    }
    const uint32_t place = shard.free[shard.freeFirst];
    shard.freeFirst = (shard.freeFirst + 1) % shard.free.size();
    --shard.freeCount;
    shard.entries[place].state = State::kReserved;
    // The inverse of ShardOf and the division by m_shardCount: place 1 in shard 3 of 16 is slot
    // 19, and 19 % 16 = 3, 19 / 16 = 1. The old secret is still in the entry, but Look refuses a
    // reserved one.
    ticket.slot = static_cast<uint32_t>(place * m_shardCount + shardIndex);
    return true;
}

void CReplyTokens::AppendToken(const STicket& ticket, std::string& subject) {
    // Fixed width, leading zeros: the slot never exceeds kMaxCapacity.
    const std::array<uint8_t, kSlotBytes> slot = {static_cast<uint8_t>(ticket.slot >> kBitsPerByte),
                                                  static_cast<uint8_t>(ticket.slot)};
    AppendHex(slot.data(), slot.size(), subject);
    AppendHex(ticket.secret.data(), ticket.secret.size(), subject);
}

// Fills the entry and makes it outstanding under one lock, so Look never sees it half written. An
// answer looked up before this call finds the entry reserved and is kUnknown.
void CReplyTokens::Arm(const STicket& ticket, const SRequestDigest& digest, Clock::time_point deadline,
                       int32_t sendId) noexcept {
    SShard& shard = ShardOf(ticket.slot);
    CMutexLock lock(shard.lock);
    SEntry& entry = shard.entries[ticket.slot / m_shardCount];
    entry.secret = ticket.secret;
    entry.digest = digest;
    entry.deadline = deadline;
    entry.sendId = sendId;
    entry.state = State::kOutstanding;
}

// For a ticket that was not armed, and once only: a second call would put the place into the ring
// twice. The entry is still reserved, so Free leaves the asynchronous count alone.
void CReplyTokens::Cancel(const STicket& ticket) noexcept {
    SShard& shard = ShardOf(ticket.slot);
    CMutexLock lock(shard.lock);
    Free(shard, static_cast<uint32_t>(ticket.slot / m_shardCount), State::kUnused);
}

CReplyTokens::SChecked CReplyTokens::Look(std::string_view token, const SRequestDigest* digest, Clock::time_point now,
                                          bool checkDigest, bool endAnswered) noexcept {
    std::array<uint8_t, kSlotBytes> slotBytes{};
    std::array<uint8_t, kSecretBytes> secret{};
    if (token.size() != kTokenLength || !DecodeHex(token.substr(0, kSlotDigits), slotBytes.data(), slotBytes.size()) ||
        !DecodeHex(token.substr(kSlotDigits), secret.data(), secret.size())) {
        return {};
    }
    const uint32_t slot = (uint32_t{slotBytes[0]} << kBitsPerByte) | slotBytes[1];
    // Four digits can spell slots beyond a smaller table; these must not reach the entries.
    if (slot >= m_capacity) {
        return {};
    }
    SShard& shard = ShardOf(slot);
    const auto place = static_cast<uint32_t>(slot / m_shardCount);
    CMutexLock lock(shard.lock);
    SEntry& entry = shard.entries[place];
    // Compared whole, never byte by byte with an early end: how long a
    // refusal takes tells nothing about the secret.
    if (entry.state == State::kUnused || entry.state == State::kReserved ||
        CRYPTO_memcmp(entry.secret.data(), secret.data(), secret.size()) != 0) {
        return {};
    }
    if (entry.state == State::kAnswered) {
        return {Fate::kAnswered, 0};
    }
    if (entry.state == State::kExpired) {
        return {Fate::kExpired, 0};
    }
    // An answer exactly at the deadline still counts. Expiry is judged before the digest, so a
    // late answer ends the entry whatever digest it carries.
    if (now > entry.deadline) {
        Free(shard, place, State::kExpired);
        return {Fate::kExpired, 0};
    }
    if (checkDigest && (digest == nullptr || !(*digest == entry.digest))) {
        return {Fate::kOtherRequest, 0};
    }
    if (endAnswered) {
        Free(shard, place, State::kAnswered);
    }
    // Free leaves sendId in place and the lock is still held, so it can be read after the entry
    // ended.
    return {Fate::kAnswers, entry.sendId};
}

// Locks one shard after another, so the sum is no snapshot of the whole table.
int64_t CReplyTokens::SweepExpired(Clock::time_point now) noexcept {
    int64_t swept = 0;
    for (size_t index = 0; index < m_shardCount; ++index) {
        CMutexLock lock(m_shards[index].lock);
        swept += SweepExpired(m_shards[index], now);
    }
    return swept;
}

int64_t CReplyTokens::SweepExpired(SShard& shard, Clock::time_point now) {
    int64_t swept = 0;
    for (size_t place = 0; place < shard.entries.size(); ++place) {
        if (shard.entries[place].state == State::kOutstanding && now > shard.entries[place].deadline) {
            Free(shard, static_cast<uint32_t>(place), State::kExpired);
            ++swept;
        }
    }
    return swept;
}

void CReplyTokens::Free(SShard& shard, uint32_t place, State ended) {
    // The secret stays, so a late answer or a replay is told apart from a
    // token nobody issued, until the place is issued again.
    SEntry& entry = shard.entries[place];
    // Must look at the state before it is overwritten. A reserved entry may still hold a negative
    // sendId from its previous request, and counting that again would lower the count twice.
    if (m_asyncOutstanding != nullptr && entry.state == State::kOutstanding && entry.sendId < 0) {
        m_asyncOutstanding->fetch_sub(1, std::memory_order_relaxed);
    }
    entry.state = ended;
    // The slot just behind the last free place, wrapping round: with size 4, freeFirst 3 and
    // freeCount 2 it is 5 % 4 = 1. The ring cannot overflow as long as each place is in it at most
    // once.
    shard.free[(shard.freeFirst + shard.freeCount) % shard.free.size()] = place;
    ++shard.freeCount;
}

}  // namespace container
