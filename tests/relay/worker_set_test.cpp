// The worker set on its own: the round-robin spread, the stop limit with a
// busy worker, and the stop flag raised once.
#include "relay/worker_set.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "container/container_services.h"
#include "container/msg_queue.h"

namespace qv {
namespace {

// Takes every popped message; the first one it holds until released.
class HoldingSink final : public InboundSink {
public:
    void OnPopped(IEsbMessage* message) noexcept override {
        if (!m_heldOnce) {
            m_heldOnce = true;
            m_entered.set_value();
            m_release.get_future().wait();
        }
        message->Release();
    }
    void AwaitEntered() { m_entered.get_future().wait(); }
    void Release() { m_release.set_value(); }

private:
    bool m_heldOnce = false;  // one worker only
    std::promise<void> m_entered;
    std::promise<void> m_release;
};

class WorkerSetTest : public ::testing::Test {
protected:
    void Allocate(int32_t count) {
        workers.SetCount(count);
        ASSERT_TRUE(workers.Allocate(&services.Factory(), 0, 0));
    }
    void TearDown() override {
        workers.JoinWorkers();
        workers.Free();
        EXPECT_EQ(services.Problems(), "");
    }
    container::CMsgQueue* QueueAt(size_t index) { return services.Factory().QueueAt(index); }

    container::CContainerServices services;
    HoldingSink sink;
    WorkerSet workers{sink};
};

TEST_F(WorkerSetTest, SpreadsRoundRobinStartingWithTheSecondQueue) {
    Allocate(3);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(workers.Push(services.Factory().NewMessage(), 0), 0);
    }
    EXPECT_EQ(QueueAt(0)->Count(), 1);
    EXPECT_EQ(QueueAt(1)->Count(), 2);
    EXPECT_EQ(QueueAt(2)->Count(), 1);
}

TEST_F(WorkerSetTest, StopWaitsWithinItsLimitForABusyWorkerAndRaisesTheFlagOnce) {
    Allocate(2);
    workers.Start();
    ASSERT_EQ(workers.Push(services.Factory().NewMessage(), 0), 0);
    sink.AwaitEntered();
    workers.RaiseStopFlag();
    EXPECT_EQ(workers.WaitForWorkers(0), CORLA2::kWaitTimedOut) << "one worker is still in its sink";
    workers.RaiseStopFlag();
    sink.Release();
    workers.JoinWorkers();
    EXPECT_EQ(workers.WaitForWorkers(0), CORLA2::kWaitAllEnded);
    EXPECT_EQ(QueueAt(0)->NullPushes() + QueueAt(1)->NullPushes(), 2) << "one wake-up per queue, once";
}

TEST_F(WorkerSetTest, WithoutQueuesNothingIsTakenOrRun) {
    IEsbMessage* message = services.Factory().NewMessage();
    EXPECT_EQ(workers.Push(message, 0), 1) << "the caller keeps its message";
    message->Release();
    EXPECT_EQ(workers.WorkLoop(0), 1);
    EXPECT_EQ(workers.Queue(0), nullptr);
}

}  // namespace
}  // namespace qv
