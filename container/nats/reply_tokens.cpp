#include "container/nats/reply_tokens.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <openssl/crypto.h>

#include "container/nats/secure_random.h"

namespace container {

namespace {

constexpr int kHexBase = 16;

// The secret a token spells, or false when it is not kSecretBytes in
// hexadecimal.
bool SecretOf(std::string_view text, std::array<uint8_t, CReplyTokens::kSecretBytes>& secret) noexcept {
    for (size_t i = 0; i < secret.size(); ++i) {
        const char* first = text.data() + 2 * i;
        const auto [end, error] = std::from_chars(first, first + 2, secret[i], kHexBase);
        if (error != std::errc() || end != first + 2) {
            return false;
        }
    }
    return true;
}

}  // namespace

CReplyTokens::CReplyTokens(size_t capacity) : m_capacity(std::clamp<size_t>(capacity, 1, kMaxCapacity)) {
    CMutexLock lock(m_lock);
    m_entries.resize(m_capacity);
    m_free.resize(m_capacity);
    for (size_t slot = 0; slot < m_capacity; ++slot) {
        m_free[slot] = static_cast<uint32_t>(slot);
    }
    m_freeCount = m_capacity;
}

bool CReplyTokens::Reserve(Clock::time_point now, STicket& ticket, int64_t& expired) noexcept {
    // Drawn outside the lock: the generator may take a while once a block.
    if (!FillSecureRandom(ticket.secret.data(), ticket.secret.size())) {
        return false;
    }
    CMutexLock lock(m_lock);
    if (m_freeCount == 0) {
        expired += SweepExpired(now);
        if (m_freeCount == 0) {
            return false;
        }
    }
    ticket.slot = m_free[m_freeFirst];
    m_freeFirst = (m_freeFirst + 1) % m_free.size();
    --m_freeCount;
    m_entries[ticket.slot].state = State::kReserved;
    return true;
}

void CReplyTokens::AppendToken(const STicket& ticket, std::string& subject) {
    // Fixed width, leading zeros: the slot never exceeds kMaxCapacity.
    std::array<char, kSlotDigits> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), ticket.slot, kHexBase);
    subject.append(kSlotDigits - static_cast<size_t>(end - digits.data()), '0');
    subject.append(digits.data(), end);
    AppendHex(ticket.secret.data(), ticket.secret.size(), subject);
}

void CReplyTokens::Arm(const STicket& ticket, const SRequestDigest& digest, Clock::time_point deadline,
                       int32_t sendId) noexcept {
    CMutexLock lock(m_lock);
    SEntry& entry = m_entries[ticket.slot];
    entry.secret = ticket.secret;
    entry.digest = digest;
    entry.deadline = deadline;
    entry.sendId = sendId;
    entry.state = State::kOutstanding;
}

void CReplyTokens::Cancel(const STicket& ticket) noexcept {
    CMutexLock lock(m_lock);
    Free(ticket.slot, State::kUnused);
}

CReplyTokens::SChecked CReplyTokens::Look(std::string_view token, const SRequestDigest* digest, Clock::time_point now,
                                          bool checkDigest, bool endAnswered) noexcept {
    uint32_t slot = 0;
    std::array<uint8_t, kSecretBytes> secret{};
    if (token.size() != kTokenLength) {
        return {};
    }
    const auto [end, error] = std::from_chars(token.data(), token.data() + kSlotDigits, slot, kHexBase);
    if (error != std::errc() || end != token.data() + kSlotDigits || !SecretOf(token.substr(kSlotDigits), secret)) {
        return {};
    }
    if (slot >= m_capacity) {
        return {};
    }
    CMutexLock lock(m_lock);
    SEntry& entry = m_entries[slot];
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
    if (now > entry.deadline) {
        Free(slot, State::kExpired);
        return {Fate::kExpired, 0};
    }
    if (checkDigest && (digest == nullptr || !(*digest == entry.digest))) {
        return {Fate::kOtherRequest, 0};
    }
    if (endAnswered) {
        Free(slot, State::kAnswered);
    }
    return {Fate::kAnswers, entry.sendId};
}

int64_t CReplyTokens::SweepExpired(Clock::time_point now) {
    int64_t swept = 0;
    for (size_t slot = 0; slot < m_entries.size(); ++slot) {
        if (m_entries[slot].state == State::kOutstanding && now > m_entries[slot].deadline) {
            Free(static_cast<uint32_t>(slot), State::kExpired);
            ++swept;
        }
    }
    return swept;
}

void CReplyTokens::Free(uint32_t slot, State ended) {
    // The secret stays, so a late answer or a replay is told apart from a
    // token nobody issued, until the slot is issued again.
    m_entries[slot].state = ended;
    m_free[(m_freeFirst + m_freeCount) % m_free.size()] = slot;
    ++m_freeCount;
}

}  // namespace container
