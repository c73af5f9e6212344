// The reply-token table on its own: its shards issue each slot of the
// capacity once, to any mix of threads, and no slot beyond it; a slot's
// token ends with its answer and knows a copy; a cancelled slot and a token
// whose secret is altered answer nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "container/nats/reply_tokens.h"

namespace qvtest {
namespace {

using container::CReplyTokens;
using Fate = CReplyTokens::Fate;

// Arm and Redeem get this same digest throughout, so no outcome in these tests comes from a digest
// mismatch.
const container::SRequestDigest kDigest{};

std::string TokenOf(const CReplyTokens::STicket& ticket) {
    std::string token;
    CReplyTokens::AppendToken(ticket, token);
    return token;
}

TEST(ReplyTokenTable, EverySlotOfTheCapacityIsIssuedOnceAcrossThreadsAndNoMore) {
    // Not a multiple of the shards, and more threads than them.
    for (const size_t capacity : {size_t{1}, size_t{5}, CReplyTokens::kMaxShards + 3, size_t{1000}}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        CReplyTokens tokens(capacity);
        // One fixed time goes into each call and the deadline is an hour later, so no slot can
        // expire however slowly the threads run.
        const auto now = CReplyTokens::Clock::now();
        const auto deadline = now + std::chrono::hours(1);
        std::mutex lock;
        std::vector<CReplyTokens::STicket> issued;
        std::vector<std::thread> threads;
        const size_t threadCount = CReplyTokens::kMaxShards + 4;
        for (size_t t = 0; t < threadCount; ++t) {
            threads.emplace_back([&] {
                CReplyTokens::STicket ticket;
                int64_t expired = 0;
                // Each thread reserves until it is refused. Nothing is redeemed or cancelled in
                // this phase, so a refusal has to mean that the whole table is taken, not just one
                // shard.
                while (tokens.Reserve(now, ticket, expired)) {
                    // The send id is derived from the slot, slot 0 getting 1 and slot 4 getting 5,
                    // so that Redeem can later be checked for returning the id of the right slot.
                    tokens.Arm(ticket, kDigest, deadline, static_cast<int32_t>(ticket.slot) + 1);
                    // The mutex guards the vector alone. Reserve and Arm run outside it, so the
                    // threads really do compete inside the table.
                    const std::lock_guard<std::mutex> hold(lock);
                    issued.push_back(ticket);
                }
                EXPECT_EQ(expired, 0);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Fatal on a mismatch, which also ensures that the set below is not empty when its last
        // element is read.
        ASSERT_EQ(issued.size(), capacity);
        std::set<uint32_t> slots;
        for (const CReplyTokens::STicket& ticket : issued) {
            slots.insert(ticket.slot);
        }
        // A slot issued twice would leave the set smaller than the capacity. Together with the
        // next check this proves the slots are exactly 0 to capacity - 1.
        EXPECT_EQ(slots.size(), capacity);
        EXPECT_LT(*slots.rbegin(), capacity);
        for (const CReplyTokens::STicket& ticket : issued) {
            // The first use answers and ends the token; the second must be told apart as already
            // answered rather than unknown.
            const CReplyTokens::SChecked first = tokens.Redeem(TokenOf(ticket), &kDigest, now);
            EXPECT_EQ(first.fate, Fate::kAnswers);
            EXPECT_EQ(first.sendId, static_cast<int32_t>(ticket.slot) + 1);
            EXPECT_EQ(tokens.Redeem(TokenOf(ticket), &kDigest, now).fate, Fate::kAnswered);
        }
        CReplyTokens::STicket again;
        int64_t expired = 0;
        EXPECT_TRUE(tokens.Reserve(now, again, expired)) << "an answered slot is free again";
    }
}

TEST(ReplyTokenTable, ACancelledSlotAndAnAlteredSecretAnswerNothing) {
    CReplyTokens tokens(CReplyTokens::kMaxShards * 2);
    const auto now = CReplyTokens::Clock::now();
    CReplyTokens::STicket cancelled;
    CReplyTokens::STicket armed;
    int64_t expired = 0;
    ASSERT_TRUE(tokens.Reserve(now, cancelled, expired));
    ASSERT_TRUE(tokens.Reserve(now, armed, expired));
    tokens.Cancel(cancelled);
    tokens.Arm(armed, kDigest, now + std::chrono::hours(1), 7);
    // This slot was reserved but cancelled before it was armed, so its token has to be unknown,
    // not answered.
    EXPECT_EQ(tokens.Redeem(TokenOf(cancelled), &kDigest, now).fate, Fate::kUnknown);
    std::string altered = TokenOf(armed);
    // The last character is sure to change: '0' becomes '1' and anything else becomes '0'. The
    // length stays the same, so the token is not refused for its size.
    altered.back() = altered.back() == '0' ? '1' : '0';
    EXPECT_EQ(tokens.Redeem(altered, &kDigest, now).fate, Fate::kUnknown);
    // The failed attempt with the altered token must not have used up the slot.
    EXPECT_EQ(tokens.Redeem(TokenOf(armed), &kDigest, now).fate, Fate::kAnswers) << "the real one still answers";
}

}  // namespace
}  // namespace qvtest
