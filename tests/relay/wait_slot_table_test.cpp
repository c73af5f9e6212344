// The wait-slot table's rules, driven step by step on the table alone: an
// answer before the wait, just after the time-out, after the slot was lent
// again, twice; and the release at stop.
#include "relay/wait_slot_table.h"

#include <gtest/gtest.h>

#include "container/container_services.h"
#include "relay/send_id.h"

namespace qv {
namespace {

using Delivery = WaitSlotTable::Delivery;

// Gives each test a fresh table of two slots. A send goes through Lend, Wait, Disarm and GiveBack,
// with Deliver coming from the other side at any point. The tests release every message
// themselves, and the container's list of problems must be empty at the end.
class WaitSlotTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(table.Allocate(2)); }
    void TearDown() override { EXPECT_EQ(services.Problems(), ""); }
    IEsbMessage* NewAnswer() { return services.Factory().NewMessage(); }

    container::CContainerServices services;
    WaitSlotTable table;
};

TEST_F(WaitSlotTableTest, AnswerBeforeTheWaitIsKeptForTheSender) {
    const int32_t sendId = table.Lend();
    IEsbMessage* answer = NewAnswer();
    EXPECT_EQ(table.Deliver(sendId, answer), Delivery::kHandedOver);
    EXPECT_TRUE(table.Wait(sendId, 0)) << "the event keeps its signal";
    // Disarm ends the send and passes the answer, with its ownership, to the caller; the slot goes
    // back to the pool after that.
    EXPECT_EQ(table.Disarm(sendId), answer);
    table.GiveBack(sendId);
    answer->Release();
}

// A failed Wait does not close the slot; Disarm does. An answer that slips in between is accepted,
// so the sender must look at what Disarm returns even after a time-out, or the message would be
// lost.
TEST_F(WaitSlotTableTest, AnswerJustAfterTheTimeOutGoesToTheDisarmAndItsSignalIsCleared) {
    const int32_t sendId = table.Lend();
    EXPECT_FALSE(table.Wait(sendId, 0));
    IEsbMessage* late = NewAnswer();
    EXPECT_EQ(table.Deliver(sendId, late), Delivery::kHandedOver) << "the slot was still armed";
    EXPECT_EQ(table.Disarm(sendId), late);
    late->Release();
    table.GiveBack(sendId);

    const int32_t next = table.Lend();
    EXPECT_EQ(SlotIndexOf(next), SlotIndexOf(sendId));
    EXPECT_FALSE(table.Wait(next, 0)) << "no signal left over from the earlier send";
    EXPECT_EQ(table.Disarm(next), nullptr);
    table.GiveBack(next);
}

// Both send IDs name the same slot and differ in their sequence, which is how the table tells the
// old answer from the new. The stale one must not signal the slot either, so the Wait after it
// still times out.
TEST_F(WaitSlotTableTest, AnswerToAnEarlierLendingOfTheSlotIsStale) {
    const int32_t first = table.Lend();
    EXPECT_EQ(table.Disarm(first), nullptr);
    table.GiveBack(first);
    const int32_t second = table.Lend();
    ASSERT_EQ(SlotIndexOf(second), SlotIndexOf(first));
    ASSERT_NE(second, first);

    IEsbMessage* stale = NewAnswer();
    EXPECT_EQ(table.Deliver(first, stale), Delivery::kStale);
    stale->Release();
    EXPECT_FALSE(table.Wait(second, 0));
    IEsbMessage* own = NewAnswer();
    EXPECT_EQ(table.Deliver(second, own), Delivery::kHandedOver);
    EXPECT_TRUE(table.Wait(second, 0));
    EXPECT_EQ(table.Disarm(second), own);
    own->Release();
    table.GiveBack(second);
}

// The slot takes one answer per lending. The second does not replace the first and stays with
// whoever delivered it.
TEST_F(WaitSlotTableTest, SecondAnswerFindsNobodyWaiting) {
    const int32_t sendId = table.Lend();
    IEsbMessage* answer = NewAnswer();
    IEsbMessage* again = NewAnswer();
    EXPECT_EQ(table.Deliver(sendId, answer), Delivery::kHandedOver);
    EXPECT_EQ(table.Deliver(sendId, again), Delivery::kNobodyWaiting);
    again->Release();
    EXPECT_EQ(table.Disarm(sendId), answer);
    answer->Release();
    table.GiveBack(sendId);
}

// Slot 3 lies beyond the two allocated, and an unallocated table has no slot at all. Neither call
// takes the message, so one message serves both and is released once.
TEST_F(WaitSlotTableTest, AnswersWithoutASlotAreStale) {
    IEsbMessage* answer = NewAnswer();
    EXPECT_EQ(table.Deliver(MakeSendId(3, 0, false), answer), Delivery::kStale) << "beyond the capacity";
    WaitSlotTable unallocated;
    EXPECT_EQ(unallocated.Deliver(MakeSendId(1, 0, false), answer), Delivery::kStale);
    answer->Release();
}

// Zero means that no ID is left, so it can never be a valid send ID.
TEST_F(WaitSlotTableTest, LendsUntilEveryIdIsOut) {
    const int32_t first = table.Lend();
    const int32_t second = table.Lend();
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_EQ(table.Lend(), 0);
    for (const int32_t sendId : {first, second}) {
        table.Disarm(sendId);
        table.GiveBack(sendId);
    }
    EXPECT_EQ(table.Pool()->Free(), 2);
}

// A released Wait returns true without an answer, so true alone does not promise one; a null from
// Disarm tells the difference. The release also holds for slots lent afterwards, which is why the
// unlimited Wait on the later one returns at once.
TEST_F(WaitSlotTableTest, ReleaseEndsEveryWaitNowAndLaterWithoutAnAnswer) {
    const int32_t waiting = table.Lend();
    table.ReleaseWaiters();
    EXPECT_TRUE(table.Wait(waiting, -1));
    EXPECT_EQ(table.Disarm(waiting), nullptr);
    table.GiveBack(waiting);

    const int32_t later = table.Lend();
    IEsbMessage* answer = NewAnswer();
    EXPECT_EQ(table.Deliver(later, answer), Delivery::kNobodyWaiting) << "a released slot waits for nothing";
    answer->Release();
    EXPECT_TRUE(table.Wait(later, -1));
    EXPECT_EQ(table.Disarm(later), nullptr);
    table.GiveBack(later);
    EXPECT_EQ(table.Pool()->Free(), 2);
}

TEST_F(WaitSlotTableTest, ReleaseEndsTheWaitOnEverySlotTheLastOneIncluded) {
    const int32_t first = table.Lend();
    const int32_t second = table.Lend();
    // Slots are numbered from 1, so the two indexes add up to 1 + 2 = 3. A release that stopped
    // one short would miss slot 2, and its Wait with a limit of 0 would return false.
    ASSERT_EQ(SlotIndexOf(first) + SlotIndexOf(second), 3u) << "slots 1 and 2 of 2";
    table.ReleaseWaiters();
    for (const int32_t sendId : {first, second}) {
        EXPECT_TRUE(table.Wait(sendId, 0)) << "slot " << SlotIndexOf(sendId);
        EXPECT_EQ(table.Disarm(sendId), nullptr);
        table.GiveBack(sendId);
    }
}

}  // namespace
}  // namespace qv
