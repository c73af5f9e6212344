/*
 * Checks the counters of requests and answers and the table that reports them. The table pairs
 * each column name with a pointer to a counter member, and CountEvent adds one to the counter it
 * is given.
 */
#include "relay/transfer_counters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

TEST(TransferCounters, ColumnsNameEveryCounterInReportOrder) {
    const std::vector<std::string> expected = {"enter",     "can_transfer",     "cant_transfer",
                                               "ans_enter", "ans_can_transfer", "ans_cant_transfer"};
    // Stops the test on a mismatch, since the loops below index both lists by the same number.
    ASSERT_EQ(std::size(kTransferCounterColumns), expected.size());
    TransferCounters counters;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kTransferCounterColumns[i].name, expected[i]);
        // Still zero before its own turn: a column that shared a counter with an earlier one would
        // already show that one's counts.
        EXPECT_EQ((counters.*kTransferCounterColumns[i].counter).Load(), 0);
        for (std::size_t n = 0; n <= i; ++n) {
            CountEvent(counters.*kTransferCounterColumns[i].counter);
        }
    }
    // Each column reaches its own counter: column i was counted i + 1 times.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((counters.*kTransferCounterColumns[i].counter).Load(), static_cast<int32_t>(i + 1));
    }
}

// Past 2147483647 the count goes on at -2147483648; it neither stops nor returns to zero.
TEST(TransferCounters, WrapToTheNegativeRange) {
    TransferCounters counters;
    counters.enter.Store(std::numeric_limits<int32_t>::max());
    CountEvent(counters.enter);
    EXPECT_EQ(counters.enter.Load(), std::numeric_limits<int32_t>::min());
}

// Four threads add 50000 each to one counter, so a lost update would leave the total below 200000.
TEST(TransferCounters, ConcurrentCountsAreNotLost) {
    TransferCounters counters;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50000; ++i) {
                CountEvent(counters.ans_enter);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counters.ans_enter.Load(), 200000);
}

}  // namespace
}  // namespace qv
