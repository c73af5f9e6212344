/*
 * Checks how a send ID is packed and how the pool hands IDs out and takes them back. An ID holds
 * the slot in its low 13 bits, the sequence number in the next 18 and the async flag in the top
 * bit. The pool works as a stack: Allocate takes the top ID or returns 0 when none is left, and
 * Release puts the slot back on top under its next sequence number. Each test builds its own
 * pools, and the last two share one among threads to check exclusive ownership and the free count.
 */
#include "relay/send_id_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "relay/send_id.h"

namespace qv {
namespace {

constexpr int32_t Sync(uint32_t slot, uint32_t sequence) {
    return MakeSendId(slot, sequence, false);
}
constexpr int32_t Async(uint32_t slot, uint32_t sequence) {
    return MakeSendId(slot, sequence, true);
}

TEST(SendId, LayoutOfSlotSequenceAndFlag) {
    EXPECT_EQ(Sync(1, 0), 1);
    // The bits are 0x80000001, which reads as -2147483647 in a signed 32-bit integer; async IDs
    // are negative because of the top bit.
    EXPECT_EQ(Async(1, 0), -2147483647);
    EXPECT_EQ(Sync(5, 3), 5 + 3 * 8192);
    EXPECT_EQ(static_cast<uint32_t>(Async(5, 3)), 0x80000000u + 5 + 3 * 8192);
    // With every field at its maximum all 32 bits are set, hence -1. Without the flag the same
    // fields give 2^31 - 1.
    EXPECT_EQ(Async(8191, kSequenceCount - 1), -1);
    EXPECT_EQ(Sync(8191, kSequenceCount - 1), 2147483647);
    EXPECT_EQ(Sync(1, kSequenceCount), 1) << "the sequence number wraps after 2^18";
    EXPECT_EQ(SlotIndexOf(Async(77, 1234)), 77u);
    EXPECT_EQ(SequenceOf(Async(77, 1234)), 1234u);
    EXPECT_TRUE(IsAsyncSendId(Async(1, 0)));
    EXPECT_FALSE(IsAsyncSendId(Sync(1, 0)));
}

TEST(SendIDPool, HandsOutSlotsInOrderUntilExhausted) {
    SendIDPool pool(3, true);
    EXPECT_EQ(pool.Capacity(), 3);
    EXPECT_EQ(pool.Free(), 3);
    // Slots start at 1, which keeps 0 free to mean that no ID is left.
    for (uint32_t slot = 1; slot <= 3; ++slot) {
        EXPECT_EQ(pool.Allocate(), Async(slot, 0));
        EXPECT_EQ(pool.Free(), 3 - static_cast<int32_t>(slot));
    }
    EXPECT_EQ(pool.Allocate(), 0);
    EXPECT_EQ(pool.Capacity(), 3);
}

TEST(SendIDPool, CapacityIsCutToTheLargestSlotIndex) {
    // A slot index has 13 bits, so 8191 is the largest; 8192 would spill into the sequence number.
    for (int32_t requested : {8191, 8192, 9000, 10000}) {
        EXPECT_EQ(SendIDPool(requested, false).Capacity(), 8191) << requested;
    }
    EXPECT_EQ(SendIDPool(-1, true).Capacity(), 0) << "outside the contract, but never negative";
    SendIDPool empty(0, false);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.Allocate(), 0);
    EXPECT_FALSE(empty.Release(1));
}

TEST(SendIDPool, GivenBackIdComesBackFirstUnderTheNextSequenceNumber) {
    SendIDPool pool(1000, false);
    EXPECT_EQ(pool.Allocate(), 1);
    EXPECT_TRUE(pool.Release(1));
    const int32_t second = pool.Allocate();
    // Sync(1, 1) is 1 + 8192 = 8193, so a late answer to the first ID, 1, can be told from the
    // slot's new use.
    EXPECT_EQ(second, Sync(1, 1));
    EXPECT_TRUE(pool.Release(second));
    EXPECT_EQ(pool.Allocate(), Sync(1, 2));
}

TEST(SendIDPool, StackOrderReusesTheLastGivenBackSlot) {
    SendIDPool pool(1000, false);
    pool.Allocate();
    pool.Allocate();
    pool.Allocate();
    // Slots 1 to 3 are out and 4 is on top; giving back 2 puts it above 4.
    EXPECT_TRUE(pool.Release(2));
    EXPECT_EQ(pool.Allocate(), Sync(2, 1)) << "not slot 4";
}

TEST(SendIDPool, ReleaseWithNothingHandedOutChangesNothing) {
    SendIDPool pool(2, false);
    EXPECT_FALSE(pool.Release(1));
    EXPECT_EQ(pool.Free(), 2);
    // The plain 1 means sequence 0, so the refused release did not advance the number either.
    EXPECT_EQ(pool.Allocate(), 1);
    EXPECT_TRUE(pool.Release(1));
    EXPECT_EQ(pool.Allocate(), Sync(1, 1)) << "the refused release did not count";
}

TEST(SendIDPool, ReleaseOfAnIdNoSlotHoldsIsRefused) {
    SendIDPool pool(2, false);
    // One ID is out, so these releases are refused for their slot: 0 is no slot, and 3 and 8191
    // exceed the capacity of 2.
    pool.Allocate();
    for (const int32_t foreign : {0, Sync(3, 0), Sync(8191, 5), Async(3, 0)}) {
        EXPECT_FALSE(pool.Release(foreign)) << foreign;
    }
    EXPECT_EQ(pool.Free(), 1);
    EXPECT_EQ(pool.Allocate(), 2) << "the refused releases left the stack alone";
}

TEST(SendIDPool, ReleaseStampsThePoolsOwnFlag) {
    SendIDPool sync(1, false);
    sync.Allocate();
    // Release goes by the slot and ignores the flag of the ID it is given; the next ID carries the
    // pool's own flag and the advanced sequence number.
    sync.Release(Async(1, 0));
    EXPECT_EQ(sync.Allocate(), Sync(1, 1));

    SendIDPool async(1, true);
    async.Allocate();
    async.Release(Sync(1, 0));
    EXPECT_EQ(async.Allocate(), Async(1, 1));
}

TEST(SendIDPool, SequenceNumberWrapsAfter2To18Releases) {
    SendIDPool pool(1, false);
    int32_t id = pool.Allocate();
    // The loop makes 2^18 - 1 releases, one short of the wrap, so the ID ends at the highest
    // sequence number.
    for (uint32_t release = 1; release < kSequenceCount; ++release) {
        pool.Release(id);
        id = pool.Allocate();
    }
    EXPECT_EQ(id, Sync(1, kSequenceCount - 1));
    pool.Release(id);
    id = pool.Allocate();
    EXPECT_EQ(id, Sync(1, 0)) << "release number 2^18 stamps 0";
    pool.Release(id);
    EXPECT_EQ(pool.Allocate(), Sync(1, 1));
}

TEST(SendIDPool, ConcurrentSendersNeverShareASlot) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    // There are as many IDs as threads and each thread holds at most one, so Allocate must never
    // come back empty.
    SendIDPool pool(kThreads, false);
    // Indexed by slot; the extra element is there because slots run from 1 to kThreads.
    std::vector<std::atomic<int>> holders(kThreads + 1);
    std::atomic<int> collisions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                const int32_t id = pool.Allocate();
                ASSERT_NE(id, 0);
                // fetch_add returns the earlier count, so anything but 0 means another thread
                // holds this slot now.
                if (holders[SlotIndexOf(id)].fetch_add(1) != 0) {
                    collisions.fetch_add(1);
                }
                // This must come before Release; otherwise the slot's next owner could still see
                // the old count and report a false collision.
                holders[SlotIndexOf(id)].fetch_sub(1);
                pool.Release(id);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(collisions.load(), 0);
    EXPECT_EQ(pool.Free(), kThreads);
}

TEST(SendIDPool, FreeCountStaysWithinCapacityWhileSendersRace) {
    // One ID and many senders: a Release that pushed the ID back but had not
    // counted it yet let another thread's Allocate count it out first, and a
    // read in between saw -1.
    constexpr int kThreads = 16;
    constexpr int kRounds = 20000;
    SendIDPool pool(1, false);
    std::atomic<int> sendersLeft{kThreads};
    std::atomic<int64_t> outOfRange{0};
    std::thread reader([&] {
        while (sendersLeft.load() > 0) {
            // One reading serves both comparisons, so a change between them cannot distort the
            // result.
            const int32_t free = pool.Free();
            if (free < 0 || free > pool.Capacity()) {
                outOfRange.fetch_add(1);
            }
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Getting 0 is normal here, as 16 threads compete for one ID; only a real ID may
                // be given back.
                if (const int32_t id = pool.Allocate()) {
                    pool.Release(id);
                }
            }
            // The reader loops until this reaches 0, so every sender must count itself out or the
            // final join would hang.
            sendersLeft.fetch_sub(1);
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    reader.join();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(pool.Free(), 1);
}

}  // namespace
}  // namespace qv
