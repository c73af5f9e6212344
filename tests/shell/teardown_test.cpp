// Teardown while a caller is still inside the channel, through the loaded
// library: outside the container's contract, yet it must cost a log record
// and a wait, never a crash. Callers are held at sync points in the
// router and the trace writer, never by sleeps.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "container/answer_maker.h"
#include "container/router.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QV_TEST_LSAN 1
#endif
#endif

namespace qvtest {
namespace {

// A sync point: threads that reach Pass wait there until Open.
class HoldPoint {
public:
    void Pass() {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(hold, [this] { return m_open; });
    }
    bool AwaitArrived(int count) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(kHangGuardMs), [&] { return m_arrived >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

// The reference router behind a hold point for business requests.
class HeldRouter final : public IRouter {
public:
    explicit HeldRouter(container::CRouter& inner) : m_inner(inner) {}
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override { return m_inner.QueryInterface(id, out); }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override {
        if (m_holding.load() && !container::CAnswerMaker::IsRegistrationRequest(message)) {
            point.Pass();
        }
        return m_inner.SendMsg(message, sender);
    }
    void Hold() { m_holding.store(true); }

    HoldPoint point;

private:
    container::CRouter& m_inner;
    std::atomic<bool> m_holding{false};
};

class Teardown : public FlowChannel {
protected:
    void TearDown() override {
        if (!leftAllocated) {
            FlowChannel::TearDown();
            return;
        }
        // Its queue stays the channel's: a caller still inside may be using it.
        EXPECT_TRUE(router.AwaitIdle(kHangGuardMs));
        EXPECT_EQ(services.Problems(), "1 queue(s) not freed");
    }

    // Started, with requests accepted and dropped from now on: no answer is
    // on its way into the channel while it is torn down.
    void StartDropping() {
        StartReady(&heldRouter);
        router.SetMode(container::RouterMode::kDrop);
    }
    std::future<void> DestroyOnAnotherThread() {
        return std::async(std::launch::async, [this] { Destroy(); });
    }
    std::future<int32_t> SendAsync() {
        const int32_t sendId = biz->RegisterBiz(&plugin);
        return std::async(std::launch::async, [this, sendId] {
            IEsbMessage* message = NewMessage();
            const int32_t result = biz->ASYSend(message, sendId);
            if (result != 0) {
                message->Release();
            }
            return result;
        });
    }
    std::future<int32_t> SendSync() {
        return std::async(std::launch::async, [this] {
            IEsbMessage* request = NewMessage();
            bool sent = false;
            IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, kHangGuardMs);
            if (!sent) {
                request->Release();
            }
            return answer == nullptr ? (sent ? 1 : 0) : 2;
        });
    }

    HeldRouter heldRouter{router};
    container::CRecordingPlugin plugin{"Inside"};
    bool leftAllocated = false;
};

// Where the caller is held, and what it answers once let go.
struct InsideCase {
    const char* name;
    bool inTraceWriter;  // else in the router
    bool synchronous;
    int32_t result;  // ASYSend's result, or for a synchronous send 1: sent, no answer
};

class TeardownWithACallerInside : public Teardown, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(TeardownWithACallerInside, WaitsForItBeforeFreeing) {
    const InsideCase& c = GetParam();
    StartDropping();
    HoldPoint traceHold;
    if (c.inTraceWriter) {
        Manage(kStartFilter);
        // Before the send takes a send ID: only a count of callers sees it.
        services.TraceWriter().SetOnWrite([&traceHold](IEsbMessage*, const std::string& label) {
            if (label == "OtherSYNInMsg") {
                traceHold.Pass();
            }
        });
    } else {
        heldRouter.Hold();
    }
    HoldPoint& point = c.inTraceWriter ? traceHold : heldRouter.point;
    std::future<int32_t> caller = c.synchronous ? SendSync() : SendAsync();
    ASSERT_TRUE(point.AwaitArrived(1));

    std::future<void> destroyed = DestroyOnAnotherThread();
    ASSERT_TRUE(services.Log().AwaitCount(kLogCallersInsideAtTeardown, 1, kHangGuardMs));
    EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the caller is still held, so teardown cannot be over";
    point.Open();
    EXPECT_EQ(caller.get(), c.result);
    destroyed.get();
    services.TraceWriter().SetOnWrite(nullptr);
    const auto records = services.Log().Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].where, "CQVChannelImpl::~CQVChannelImpl");
    EXPECT_EQ(records[0].text, Gbk("销毁通道时仍有调用者在内"));
    EXPECT_EQ(services.Log().Count(kLogCallersInsideAtTeardown), 1u) << "the caller left within the limit";
}

INSTANTIATE_TEST_SUITE_P(Callers, TeardownWithACallerInside,
                         ::testing::Values(InsideCase{"SyncSendInTheTraceWriter", true, true, 1},
                                           InsideCase{"SyncSendInTheRouter", false, true, 1},
                                           InsideCase{"AsyncSendInTheRouter", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Teardown, ACallerInsideBeyondTheStopLimitLeavesTheChannelAllocatedAndTurnedAway) {
    StartDropping();
    heldRouter.Hold();
    IMessageService* const held = channel;
    IBizChannel* const heldBiz = biz;
    std::future<int32_t> caller = SendAsync();
    ASSERT_TRUE(heldRouter.point.AwaitArrived(1));

    // Released while the caller is still held: teardown gives up after its
    // limit and leaves the channel where the caller can come back to it.
    Destroy();
    leftAllocated = true;
    const auto records = services.Log().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].code, kLogCallersInsideAtTeardown);
    EXPECT_EQ(records[1].text, Gbk("调用者未离开，通道未释放"));
    heldRouter.point.Open();
    EXPECT_EQ(caller.get(), 0);

    IEsbMessage* message = NewMessage();
    EXPECT_EQ(heldBiz->ASYSend(message, kFirstAsyncSendId), -4);
    EXPECT_EQ(held->PushMsg(message, 0), 1) << "the router keeps what a closed channel turns back";
    message->Release();
#ifdef QV_TEST_LSAN
    __lsan_ignore_object(held);
#endif
}

}  // namespace
}  // namespace qvtest
