// The worker set on its own: the round-robin spread, the stop limit with a
// busy worker, and the stop flag raised once.
#include "relay/worker_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "container/container_services.h"
#include "container/msg_queue.h"

namespace qv {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 10000;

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

// Holds each message it is told about in its worker until a given time
// after the clock starts, which the test starts once the workers hold them:
// how long threads took to start and take their messages moves nothing.
class ClockedSink final : public InboundSink {
public:
    using Clock = std::chrono::steady_clock;
    void HoldFor(IEsbMessage* message, Clock::duration afterStart) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ends.emplace_back(message, afterStart);
    }
    void StartClock() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_start = Clock::now();
        m_changed.notify_all();
    }
    void OnPopped(IEsbMessage* message) noexcept override {
        std::unique_lock<std::mutex> hold(m_lock);
        std::optional<Clock::duration> afterStart;
        for (const auto& [held, after] : m_ends) {
            if (held == message) {
                afterStart = after;
            }
        }
        ++m_entered;
        m_changed.notify_all();
        if (afterStart) {
            m_changed.wait(hold, [&] { return m_start.has_value(); });
            const Clock::time_point end = *m_start + *afterStart;
            hold.unlock();
            std::this_thread::sleep_until(end);
        } else {
            hold.unlock();
        }
        message->Release();
    }
    bool AwaitEntered(int count, std::chrono::milliseconds guard) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, guard, [&] { return m_entered >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<IEsbMessage*, Clock::duration>> m_ends;
    std::optional<Clock::time_point> m_start;
    int m_entered = 0;
};

// More workers than one wait takes: the stop waits in batches, all within
// one limit. A worker of the first batch ends well inside it, one of the
// second only after it; a fresh limit per batch would see that one end too.
// The ends are placed by the clock, started just before the stop, with a
// margin on each side far wider than the steps between.
TEST(WorkerSetStop, OneLimitCoversEveryBatchOfWorkers) {
    constexpr std::chrono::milliseconds kLimit(900);
    constexpr std::chrono::milliseconds kMargin(300);
    constexpr auto kWorkers = static_cast<int32_t>(CORLA2::kMaxWaitHandles) + 1;
    container::CContainerServices services;
    ClockedSink sink;
    WorkerSet workers{sink};
    workers.SetCount(kWorkers);
    ASSERT_TRUE(workers.Allocate(&services.Factory(), 0, 0));
    workers.Start();
    // Round-robin starts with queue 1: the first message goes to the first
    // batch, the one after the null entries to queue 64, the second batch.
    IEsbMessage* firstBatch = services.Factory().NewMessage();
    IEsbMessage* secondBatch = services.Factory().NewMessage();
    sink.HoldFor(firstBatch, kMargin);
    sink.HoldFor(secondBatch, kLimit + kMargin);
    ASSERT_EQ(workers.Push(firstBatch, 0), 0);
    for (int32_t queue = 2; queue < kWorkers - 1; ++queue) {
        ASSERT_EQ(workers.Push(nullptr, 0), 0);
    }
    ASSERT_EQ(workers.Push(secondBatch, 0), 0);
    ASSERT_TRUE(sink.AwaitEntered(2, std::chrono::milliseconds(kHangGuardMs)));
    sink.StartClock();
    workers.RaiseStopFlag();
    EXPECT_EQ(workers.WaitForWorkers(static_cast<int32_t>(kLimit.count())), CORLA2::kWaitTimedOut);
    workers.JoinWorkers();
    EXPECT_EQ(workers.WaitForWorkers(0), CORLA2::kWaitAllEnded);
    workers.Free();
    EXPECT_EQ(services.Problems(), "");
}

}  // namespace
}  // namespace qv
