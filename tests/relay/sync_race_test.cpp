// The two races between a synchronous sender and its answer that need the
// channel stalled at one exact step: an answer that is already in the slot
// before the sender waits, and one that lands between the end of the wait
// and the sender's clean-up. Both are driven by sync points.
#include <gtest/gtest.h>

#include <functional>

#include "container/message.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"

namespace qvtest {
namespace {

class SyncRace : public FlowChannel {
protected:
    // True once the one worker has taken `dealt` messages and is back in
    // Pop, so whatever it took has been handed over or released.
    void WaitForWorkerDone(int32_t dealt) {
        container::CMsgQueue* queue = services.Factory().QueueAt(0);
        WaitUntil([&] { return queue->DealtCount() >= dealt && queue->WaitingPoppers() >= 1; });
    }
};

// Answers every request inside SendMsg and returns only once the channel's
// worker has put the answer into the sender's slot.
class AnsweringRouter final : public IRouter {
public:
    AnsweringRouter(container::CMessageFactory& factory, std::function<void(int32_t)> waitForWorker)
        : m_factory(factory), m_waitForWorker(std::move(waitForWorker)) {}
    // From now on business requests are answered and then refused: the
    // answer is already in the sender's slot when SendMsg says no.
    void RefuseAfterAnswering() { m_refuse = true; }
    int32_t QueryInterface(const char*, IKnown** out) noexcept override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t SendMsg(IEsbMessage* request, IMessageService* sender) noexcept override {
        IEsbMessage* answer = m_factory.NewMessage();
        // The registration answer waits in its queue: no worker runs yet.
        const bool registration = !container::CMessage::From(request)->PrepareCalls().empty();
        if (registration) {
            answer->GetItem(kAnswerKindItem)->SetInt(kRegistrationAnswerMark, 0);
            answer->GetItem(kAnswerStateItem)->SetInt(kRegistrationAnswerMark, 0);
        } else {
            answer->GetItem(kRoutingItem)
                ->SetInt(request->GetItem(kRoutingItem)->GetInt(kRoutingSendId), kRoutingSendId);
        }
        const bool refuse = m_refuse && !registration;
        if (!refuse) {
            request->Release();
        }
        if (sender->PushMsg(answer, 0) != 0) {
            answer->Release();
        }
        ++m_answered;
        if (!registration) {
            m_waitForWorker(m_answered);
        }
        return refuse ? 1 : 0;
    }

private:
    container::CMessageFactory& m_factory;
    std::function<void(int32_t)> m_waitForWorker;
    int32_t m_answered = 0;
    bool m_refuse = false;
};

TEST_F(SyncRace, AnswerInTheSlotBeforeTheWaitIsReturnedAtOnce) {
    AnsweringRouter answering(services.Factory(), [this](int32_t dealt) { WaitForWorkerDone(dealt); });
    StartReady(&answering);

    bool sent = false;
    // The answer is in the slot when SYNSendRecvMsg starts to wait: a wait of
    // 0 ms finds the event's kept signal.
    IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, 0);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(sent);
    EXPECT_EQ(answer->GetItem(kRoutingItem)->GetInt(kRoutingSendId), 1);
    answer->Release();
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));
    manager->Notify(kNotifyStop, 0, 0);
}

TEST_F(SyncRace, AnswerInTheSlotOfARefusedRequestIsReleased) {
    AnsweringRouter answering(services.Factory(), [this](int32_t dealt) { WaitForWorkerDone(dealt); });
    StartReady(&answering);
    answering.RefuseAfterAnswering();

    IEsbMessage* request = NewMessage();
    bool sent = true;
    EXPECT_EQ(biz->SYNSendRecvMsg(request, &sent, kHangGuardMs), nullptr);
    EXPECT_FALSE(sent);
    request->Release();
    EXPECT_EQ(services.Ledger().Live(), 0) << "the stray answer in the slot was released";
    EXPECT_EQ(SyncCounters(), (Counters{1, 0, 1, 1, 0, 0}));
    // The slot was left clean: the next send (refused again) finds no
    // signal of the first one's answer.
    IEsbMessage* next = NewMessage();
    EXPECT_EQ(biz->SYNSendRecvMsg(next, &sent, 0), nullptr);
    next->Release();
    EXPECT_EQ(SyncCounters(), (Counters{2, 0, 2, 2, 0, 0}));
    EXPECT_EQ(services.Ledger().Live(), 0);
    manager->Notify(kNotifyStop, 0, 0);
}

TEST_F(SyncRace, AnswerJustAfterTheTimeOutIsReleasedAndItsSignalCleared) {
    StartReady();
    router.SetMode(container::RouterMode::kHold);
    // The sender logs the time-out before it takes the wait-slot lock: the
    // held answer is delivered right there and handed into the slot.
    services.Log().SetOnLog([this](const container::CLogService::Record& record) {
        if (record.code == kLogSyncTimeout && router.HeldCount() > 0) {
            router.DeliverHeld(-1);
            WaitUntil([&] { return SyncCounters().ans_enter == 1; });
            WaitForWorkerDone(2);  // the registration answer, then this one
        }
    });
    bool sent = false;
    EXPECT_EQ(biz->SYNSendRecvMsg(NewMessage(), &sent, 1), nullptr);
    EXPECT_TRUE(sent);
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(services.Ledger().Live(), 0) << "the late answer was released";
    services.Log().SetOnLog(nullptr);

    // A kept signal would wake the next sender at once, without an answer.
    EXPECT_EQ(biz->SYNSendRecvMsg(NewMessage(), &sent, 1), nullptr);
    EXPECT_EQ(SyncCounters().ans_can_transfer, 0);
}

}  // namespace
}  // namespace qvtest
