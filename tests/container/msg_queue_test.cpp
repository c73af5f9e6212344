// The container's message queue: FIFO order with tags, blocking and waking,
// statistics, refusing, pops after retirement, and many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "container/entry_ring.h"
#include "container/message_ledger.h"
#include "container/msg_queue.h"
#include "tests/container/queue_traffic.h"

namespace container {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 10000;
// Differs from every tag these tests push, so a pop that wrote a tag, or one that failed to, shows
// in the comparison.
constexpr uint64_t kUntouchedTag = 0xDEADBEEF;

// The ledger is declared before the queue, so the queue is destroyed first and the ledger that
// created the messages outlives it.
class MsgQueueTest : public ::testing::Test {
protected:
    // The drain stops at the first null answer, which a null entry gives just as an empty queue
    // does. A test must therefore not leave a null entry queued ahead of messages. The ledger is
    // asked last, once the leftovers are released.
    void TearDown() override {
        // Whatever a test left queued goes back to the ledger.
        while (IEsbMessage* left = m_queue.Pop(0, nullptr)) {
            left->Release();
        }
        EXPECT_EQ(m_ledger.Problems(), "");
    }

    CMessageLedger m_ledger;
    CMsgQueue m_queue;
};

TEST_F(MsgQueueTest, PopsEntriesInPushOrderWithTheirTags) {
    CMessage* first = m_ledger.Create();
    CMessage* second = m_ledger.Create();
    ASSERT_EQ(m_queue.Push(first, 11), CMsgQueue::kPushAccepted);
    ASSERT_EQ(m_queue.Push(nullptr, 22), CMsgQueue::kPushAccepted);
    ASSERT_EQ(m_queue.Push(second, 33), CMsgQueue::kPushAccepted);

    uint64_t tag = 0;
    EXPECT_EQ(m_queue.Pop(0, &tag), first);
    EXPECT_EQ(tag, 11u);
    EXPECT_EQ(m_queue.Pop(0, &tag), nullptr);
    EXPECT_EQ(tag, 22u) << "a null entry is taken with its tag";
    EXPECT_EQ(m_queue.Pop(0, nullptr), second) << "a null tag pointer is allowed";
    // A pop passes the message to its taker, so the test gives back both it created.
    first->Release();
    second->Release();
}

TEST_F(MsgQueueTest, NullPushWakesABlockedPopper) {
    // The optional tells a pop that returned null from one that never returned, which a plain
    // pointer could not.
    std::optional<IEsbMessage*> popped;
    uint64_t tag = 0;
    std::thread popper([&] { popped = m_queue.Pop(-1, &tag); });
    // Without this wait the push could come first, and the pop would find the entry without ever
    // blocking.
    ASSERT_TRUE(m_queue.AwaitWaitingPoppers(1, kHangGuardMs));
    m_queue.Push(nullptr, 7);
    // The join orders the popper's writes to popped and tag before the reads below.
    popper.join();

    ASSERT_TRUE(popped.has_value());
    EXPECT_EQ(*popped, nullptr);
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(m_queue.WaitingPoppers(), 0);
    EXPECT_EQ(m_queue.NullPushes(), 1);
}

class MsgQueueTimeoutTest : public MsgQueueTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MsgQueueTimeoutTest, PopOnAnEmptyQueueAnswersNullAndLeavesTheTag) {
    uint64_t tag = kUntouchedTag;
    EXPECT_EQ(m_queue.Pop(GetParam(), &tag), nullptr);
    EXPECT_EQ(tag, kUntouchedTag);
    EXPECT_EQ(m_queue.DealtCount(), 0);
    EXPECT_EQ(m_queue.WaitingPoppers(), 0);
}

// 0 covers a pop that only looks, 1 and 20 pops that wait for their timeout to run out.
INSTANTIATE_TEST_SUITE_P(LookOrWait, MsgQueueTimeoutTest, ::testing::Values(0, 1, 20));

TEST_F(MsgQueueTest, StatisticsCountMessagesButNotNullEntries) {
    std::vector<CMessage*> messages{m_ledger.Create(), m_ledger.Create(), m_ledger.Create()};
    for (CMessage* message : messages) {
        m_queue.Push(message, 0);
    }
    m_queue.Push(nullptr, 0);
    EXPECT_EQ(m_queue.Count(), 3);

    EXPECT_EQ(m_queue.Pop(0, nullptr), messages[0]);
    EXPECT_EQ(m_queue.Pop(0, nullptr), messages[1]);
    // The count went from 3 to 1 and rises to 2, so the maximum stays 3. The message now stands
    // behind the null entry, which fixes the order of the pops below.
    m_queue.Push(messages[0], 0);
    EXPECT_EQ(m_queue.Count(), 2);
    EXPECT_EQ(m_queue.MaxCount(), 3);
    EXPECT_EQ(m_queue.DealtCount(), 2);
    EXPECT_EQ(m_queue.NullPushes(), 1);

    EXPECT_EQ(m_queue.Pop(0, nullptr), messages[2]);
    // This null is the queued entry, not an empty queue: the next pop still gets a message.
    EXPECT_EQ(m_queue.Pop(0, nullptr), nullptr);
    EXPECT_EQ(m_queue.Pop(0, nullptr), messages[0]);
    EXPECT_EQ(m_queue.DealtCount(), 4) << "the null entry is not dealt";
    for (CMessage* message : messages) {
        message->Release();
    }
}

TEST_F(MsgQueueTest, EntriesBeyondTheRingKeepTheirOrderAndTheSwitchesStillCount) {
    // Three rings' worth: the later entries wait in the backlog, and a
    // refusal rule switched on meanwhile still counts every push.
    const auto total = static_cast<int>(3 * CEntryRing::kCapacity);
    std::vector<CMessage*> messages;
    for (int i = 0; i < total; ++i) {
        messages.push_back(m_ledger.Create());
        // The rule is switched on before this push, so push number total / 2 is the first one it
        // counts.
        if (i == total / 2) {
            m_queue.SetRefuseEvery(4);
        }
        if (m_queue.Push(messages.back(), static_cast<uint64_t>(i)) != CMsgQueue::kPushAccepted) {
            // A refused message still belongs to the pusher, who releases it. The null left in its
            // slot is what the count and the drain below go by.
            messages.back()->Release();
            messages.back() = nullptr;
        }
    }
    const auto refused = static_cast<int64_t>(std::count(messages.begin(), messages.end(), nullptr));
    EXPECT_EQ(m_queue.RefusedPushes(), refused);
    // With a total of 24 the rule would see pushes 12 to 23, which is 12 pushes and 3 refusals.
    // The integer division drops an unfinished group of four.
    EXPECT_EQ(refused, (total - total / 2) / 4) << "every fourth push from the switch on";
    EXPECT_EQ(m_queue.Count(), total - refused);
    // Nothing has been popped yet, so the maximum equals the current count.
    EXPECT_EQ(m_queue.MaxCount(), total - refused);

    m_queue.SetRefuseEvery(0);
    for (int i = 0; i < total; ++i) {
        if (messages[i] == nullptr) {
            continue;
        }
        uint64_t tag = 0;
        ASSERT_EQ(m_queue.Pop(0, &tag), messages[i]);
        // The tag is the index at the push, so refused pushes leave gaps in the tags but no change
        // in order.
        EXPECT_EQ(tag, static_cast<uint64_t>(i));
        messages[i]->Release();
    }
    EXPECT_EQ(m_queue.Pop(0, nullptr), nullptr);
    EXPECT_EQ(m_queue.Count(), 0);
}

// Once an entry waits in the backlog, a pop frees a cell of the ring; a
// push after it must still queue behind the backlog, not take that cell.
TEST_F(MsgQueueTest, PushesWhileABacklogWaitsQueueBehindIt) {
    const auto beyondTheRing = static_cast<int>(CEntryRing::kCapacity) + 2;
    std::vector<CMessage*> messages;
    const auto push = [&] {
        messages.push_back(m_ledger.Create());
        // The message is already in the vector, so size() - 1 is its index, and tags run 0, 1, 2
        // without gaps.
        ASSERT_EQ(m_queue.Push(messages.back(), messages.size() - 1), CMsgQueue::kPushAccepted);
    };
    for (int i = 0; i < beyondTheRing; ++i) {
        push();
    }
    size_t popped = 0;
    const auto popNext = [&] {
        // A pop that finds nothing leaves this value, so the tag check fails for it too, not only
        // for a wrong order.
        uint64_t tag = kUntouchedTag;
        IEsbMessage* message = m_queue.Pop(0, &tag);
        EXPECT_EQ(tag, popped) << "the tags are the push order";
        if (message != nullptr) {
            message->Release();
        }
        ++popped;
    };
    // Pops and pushes take turns while the backlog drains.
    for (int round = 0; round < 4; ++round) {
        // One out and one in keeps the number queued at capacity + 2 after each round, so the
        // pushes keep meeting a queue fuller than one ring.
        popNext();
        push();
    }
    // The number left is taken once, before the loop, because popNext moves popped on.
    for (size_t left = messages.size() - popped; left > 0; --left) {
        popNext();
    }
    EXPECT_EQ(m_queue.Pop(0, nullptr), nullptr);
}

TEST_F(MsgQueueTest, RefusedPushLeavesTheMessageWithThePusher) {
    CMessage* message = m_ledger.Create();
    m_queue.SetRefusePushes(true);
    EXPECT_NE(m_queue.Push(message, 1), CMsgQueue::kPushAccepted);
    EXPECT_EQ(m_queue.Count(), 0);
    EXPECT_EQ(m_queue.RefusedPushes(), 1);

    m_queue.SetRefusePushes(false);
    // The same message is pushed again, which works only because the refusal left it with the
    // test. One release at the end settles it.
    EXPECT_EQ(m_queue.Push(message, 1), CMsgQueue::kPushAccepted);
    EXPECT_EQ(m_queue.Pop(0, nullptr), message);
    message->Release();
}

TEST_F(MsgQueueTest, PopsOnARetiredQueueAreCountedOnceEach) {
    CMessage* message = m_ledger.Create();
    ASSERT_EQ(m_queue.Push(message, 1), CMsgQueue::kPushAccepted);
    // Retire hands the queued messages to its caller, who has to release them.
    EXPECT_EQ(m_queue.Retire(), std::vector<IEsbMessage*>{message});
    message->Release();
    EXPECT_EQ(m_queue.PopsAfterFree(), 0);

    EXPECT_EQ(m_queue.Pop(0, nullptr), nullptr);
    EXPECT_EQ(m_queue.Pop(1, nullptr), nullptr) << "one that waits is counted once too";
    EXPECT_EQ(m_queue.PopsAfterFree(), 2);
}

TEST_F(MsgQueueTest, KeepsSettingsAndTheirOrder) {
    EXPECT_EQ(m_queue.MaxDelay(), std::nullopt);
    m_queue.SetMaxDelay(250);
    m_queue.SetMaxWaiting(0);
    EXPECT_EQ(m_queue.MaxDelay(), 250);
    EXPECT_EQ(m_queue.MaxWaiting(), 0);
    using Setting = CMsgQueue::Setting;
    // The order is that of the setter calls above.
    EXPECT_EQ(m_queue.SettingOrder(), (std::vector<Setting>{Setting::kMaxDelay, Setting::kMaxWaiting}));
}

TEST(MsgQueueStress, ManyPushersAndPoppersTakeEveryMessageOnce) {
    constexpr int kPushers = 4;
    constexpr int kPoppers = 4;
    constexpr int kPerPusher = 2000;
    CMessageLedger ledger;
    CMsgQueue queue;
    // Each popper ends at the first null entry it takes.
    const auto taken = RunQueueTraffic(queue, ledger, kPushers, kPoppers, kPerPusher);

    std::vector<uint64_t> all;
    for (const auto& mine : taken) {
        // One popper sees each pusher's messages in the order they were pushed.
        for (int p = 0; p < kPushers; ++p) {
            std::vector<uint64_t> fromPusher;
            // Tags are numbered through all pushers, kPerPusher to each, so the division gives the
            // pusher: 4321 / 2000 is 2, whose tags run from 4000 to 5999.
            std::copy_if(mine.begin(), mine.end(), std::back_inserter(fromPusher),
                         [p](uint64_t tag) { return tag / kPerPusher == static_cast<uint64_t>(p); });
            EXPECT_TRUE(std::is_sorted(fromPusher.begin(), fromPusher.end()));
        }
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kPushers * kPerPusher));
    for (size_t i = 0; i < all.size(); ++i) {
        // Together with the size check this shows that each tag from 0 to 7999 was taken once: a
        // lost or doubled one would shift the sorted values off their index.
        ASSERT_EQ(all[i], i);
    }
    // The null entries that end the poppers are not in this figure, as only messages count as
    // dealt.
    EXPECT_EQ(queue.DealtCount(), kPushers * kPerPusher);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(ledger.Problems(), "");
}

}  // namespace
}  // namespace container
