// The queue's lanes: a chain of rings that grows instead of overflowing and
// keeps its order across rings, and many pushers, more than the queue has
// lanes, sharing lanes while their rings grow under a popper's feet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "container/entry_chain.h"
#include "container/message_ledger.h"
#include "container/msg_queue.h"
#include "tests/container/queue_traffic.h"

namespace container {
namespace {

constexpr uint64_t kRing = CEntryRing::kCapacity;
constexpr auto kSkip = CEntryRing::Claimed::kSkip;

// Pushes one entry with this tag, growing the chain when it is full, as the
// queue's locked path does.
void PushGrowing(CEntryChain& chain, uint64_t tag) {
    const SQueueEntry entry{nullptr, tag};
    while (chain.TryPush(entry, false) != CEntryChain::PushResult::kPushed) {
        ASSERT_TRUE(chain.Grow(false));
    }
}

TEST(EntryChain, KeepsTheOrderAcrossRingsItGrewInto) {
    CEntryChain chain;
    SQueueEntry entry;
    EXPECT_FALSE(chain.TryPop(entry, kSkip)) << "no ring before the first push";
    EXPECT_TRUE(chain.LooksEmpty());
    // Pops between the pushes make the first ring wrap before it fills, so
    // the chain grows from a ring whose oldest entry is not in cell 0.
    uint64_t pushed = 0;
    uint64_t popped = 0;
    for (; pushed < kRing / 2; ++pushed) {
        PushGrowing(chain, pushed);
    }
    for (; popped < kRing / 4; ++popped) {
        ASSERT_TRUE(chain.TryPop(entry, kSkip));
        ASSERT_EQ(entry.tag, popped);
    }
    for (; pushed < 7 * kRing; ++pushed) {
        PushGrowing(chain, pushed);
    }
    EXPECT_FALSE(chain.LooksEmpty());
    for (; popped < pushed; ++popped) {
        ASSERT_TRUE(chain.TryPop(entry, kSkip));
        ASSERT_EQ(entry.tag, popped);
    }
    EXPECT_FALSE(chain.TryPop(entry, kSkip));
    EXPECT_TRUE(chain.LooksEmpty());
    PushGrowing(chain, pushed);
    ASSERT_TRUE(chain.TryPop(entry, kSkip)) << "the last ring goes on taking entries";
    EXPECT_EQ(entry.tag, pushed);
}

TEST(EntryChain, ADivertedChainGrowsDivertedAndTakesOnlyThroughTheDivert) {
    CEntryChain chain;
    ASSERT_TRUE(chain.Grow(true));
    const SQueueEntry entry{nullptr, 1};
    EXPECT_EQ(chain.TryPush(entry, false), CEntryChain::PushResult::kDiverted);
    for (uint64_t i = 0; i < kRing; ++i) {
        ASSERT_EQ(chain.TryPush(entry, true), CEntryChain::PushResult::kPushed);
    }
    EXPECT_EQ(chain.TryPush(entry, true), CEntryChain::PushResult::kFull);
    ASSERT_TRUE(chain.Grow(true));
    EXPECT_EQ(chain.TryPush(entry, false), CEntryChain::PushResult::kDiverted) << "the new ring is diverted too";
    chain.SetDivert(false);
    EXPECT_EQ(chain.TryPush(entry, false), CEntryChain::PushResult::kPushed);
}

// A queue freed with entries in several rings of a lane hands them all out
// in order, and its statistics count them as gone.
TEST(QueueLanes, RetireHandsOutWhatEveryRingHolds) {
    CMessageLedger ledger;
    CMsgQueue queue;
    std::vector<IEsbMessage*> messages;
    for (uint64_t i = 0; i < 3 * kRing; ++i) {
        messages.push_back(ledger.Create());
        ASSERT_EQ(queue.Push(messages.back(), i), CMsgQueue::kPushAccepted);
    }
    EXPECT_EQ(queue.MaxCount(), static_cast<int32_t>(messages.size()));
    EXPECT_EQ(queue.Retire(), messages);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_NE(queue.Push(messages.front(), 0), CMsgQueue::kPushAccepted);
    EXPECT_EQ(queue.PushesAfterFree(), 1);
    for (IEsbMessage* message : messages) {
        message->Release();
    }
    EXPECT_EQ(ledger.Problems(), "");
}

// More pushers than lanes, so some share one; every pusher pushes several
// rings' worth while two poppers take, so lanes grow as they are drained.
TEST(QueueLanesStress, PushersSharingGrowingLanesKeepTheirOrder) {
    constexpr int kPushers = static_cast<int>(CMsgQueue::kPusherLanes) + 4;
    constexpr int kPoppers = 2;
    constexpr uint64_t kPerPusher = 3 * kRing;
    CMessageLedger ledger;
    CMsgQueue queue;
    const auto taken = RunQueueTraffic(queue, ledger, kPushers, kPoppers, kPerPusher);

    std::vector<uint64_t> all;
    for (const auto& mine : taken) {
        std::vector<uint64_t> lastOf(kPushers, 0);
        std::vector<bool> seen(kPushers, false);
        for (uint64_t tag : mine) {
            const uint64_t pusher = tag / kPerPusher;
            EXPECT_TRUE(!seen[pusher] || tag > lastOf[pusher]) << "pusher " << pusher << " out of order";
            seen[pusher] = true;
            lastOf[pusher] = tag;
        }
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), kPushers * kPerPusher);
    EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end()) << "an entry taken twice";
    EXPECT_EQ(queue.DealtCount(), static_cast<int32_t>(kPushers * kPerPusher));
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_GE(queue.MaxCount(), 1);
    EXPECT_EQ(ledger.Problems(), "");
}

}  // namespace
}  // namespace container
