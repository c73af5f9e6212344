// The eight management functions through the loaded library: their exact
// call sequences on the response, and what they report in each state of the
// channel.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "container/mgr_request.h"
#include "relay/send_id.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"

namespace qvtest {
namespace {

using Calls = std::vector<std::string>;

// One name column and six counter columns. The tests compare the recorded calls as text, so a
// changed type letter, number or column order fails them just as a missing column does.
const Calls kTransferColumns = {
    "AddField(send_name,S,255,4)",         "AddField(enter,I,255,4)",     "AddField(can_transfer,I,255,4)",
    "AddField(cant_transfer,I,255,4)",     "AddField(ans_enter,I,255,4)", "AddField(ans_can_transfer,I,255,4)",
    "AddField(ans_cant_transfer,I,255,4)",
};

// Appends the parts in the order given, so an expected report reads as columns, then row by row.
// An empty part adds nothing.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class Management : public FlowChannel {
protected:
    // Runs one function and keeps only the recorded calls. The list is returned by value, so it
    // stays valid whatever becomes of the response.
    Calls CallsOf(int32_t function) { return Manage(function).Calls(); }
};

TEST_F(Management, NumbersOutsideTheTableAnswerMinusOneAndLeaveTheResponseEmpty) {
    // The table runs from 0 to 7, so 8 and -1 are its nearest neighbours outside. The last entry
    // is the smallest int32_t, written as a difference because 2147483648 does not fit an int
    // literal.
    for (int32_t number : {8, -1, 1000, -2147483647 - 1}) {
        container::CMgrRequest request(number);
        // A new response for each number, so that IsEmpty judges this call alone.
        container::CMgrResponse response;
        EXPECT_EQ(manager->DoFunction(&request, &response), -1) << number;
        EXPECT_TRUE(response.IsEmpty()) << number;
    }
    // A request built without a number, and null pointers, get the same -1 as an unknown number.
    container::CMgrRequest noField;
    container::CMgrResponse response;
    EXPECT_EQ(manager->DoFunction(&noField, &response), -1);
    EXPECT_EQ(manager->DoFunction(nullptr, &response), -1);
    EXPECT_EQ(manager->DoFunction(&noField, nullptr), -1);
}

TEST_F(Management, FuncListNamesTheEightFunctionsInNumberOrder) {
    // Each row is an AddInt with the number and an AddStr with the name, although function_id is
    // declared S.
    EXPECT_EQ(CallsOf(kGetFuncList),
              (Calls{"AddField(function_id,S,255,4)", "AddField(function_name,S,255,4)", "AddInt(0)",
                     "AddStr(mf_GetFuncList)", "AddInt(1)", "AddStr(GetMsgsInQ)", "AddInt(2)", "AddStr(GetBizsInfo)",
                     "AddInt(3)", "AddStr(GetSendIDInfo)", "AddInt(4)", "AddStr(StartFilter)", "AddInt(5)",
                     "AddStr(StopFilter)", "AddInt(6)", "AddStr(GetConfig)", "AddInt(7)", "AddStr(GetTransferInfo)"}));
}

TEST_F(Management, BeforeInitTheReportsHaveTheirShapeAndDefaults) {
    const Calls queueColumns = {"AddField(MsgInQ,S,255,4)", "AddField(MaxMsgInQ,S,255,4)",
                                "AddField(DealedMsgs,S,255,4)"};
    // Columns without a single row: before Init there is no queue to report. GetBizsInfo likewise
    // has no plugin to list.
    EXPECT_EQ(CallsOf(kGetMsgsInQ), queueColumns);
    EXPECT_EQ(CallsOf(kGetBizsInfo), (Calls{"AddField(bizplugin_sendid,I,255,4)", "AddField(bizplugin_name,S,255,4)"}));
    EXPECT_EQ(CallsOf(kGetSendIdInfo), (Calls{"AddField(sendid_name,S,255,4)", "AddField(sendid_capacity,I,255,4)",
                                              "AddField(sendid_free,I,255,4)", "AddStr(SYNSend)", "AddInt(0)",
                                              "AddInt(0)", "AddStr(ASYSend)", "AddInt(0)", "AddInt(0)"}));
    // The capacity setting already shows its default of 1000 here, while both rows of
    // GetSendIDInfo above still give capacity 0.
    EXPECT_EQ(CallsOf(kGetConfig), (Calls{"AddField(sendid_capacity,I,255,4)", "AddField(thread_num,I,255,4)",
                                          "AddField(is_infilter,I,255,4)", "AddField(is_outfilter,I,255,4)",
                                          "AddInt(1000)", "AddInt(0)", "AddInt(0)", "AddInt(0)"}));
    const Calls zeros = {"AddInt(0)", "AddInt(0)", "AddInt(0)", "AddInt(0)", "AddInt(0)", "AddInt(0)"};
    EXPECT_EQ(CallsOf(kGetTransferInfo),
              Join({kTransferColumns, {"AddStr(SYNSend)"}, zeros, {"AddStr(ASYSend)"}, zeros}));

    // A failed initialisation (no factory) keeps the shapes, with the settings read.
    services.Args().SetAttr("thread_num", "3");
    ioc->SetConfig(qv::ids::kPublicConfig, &services.Pub());
    ioc->SetConfig(qv::ids::kPluginConfig, &services.Plugin());
    ASSERT_EQ(Init(), 1);
    EXPECT_EQ(CallsOf(kGetMsgsInQ), queueColumns);
    // Row 0, column 1 is thread_num. The 3 shows that the settings were read before Init gave up.
    EXPECT_EQ(Manage(kGetConfig).At(0, 1).intValue, 3);
    EXPECT_EQ(Manage(kGetSendIdInfo).RowCount(), 2u);
}

TEST_F(Management, FiltersSwitchTogetherAndAlwaysSucceed) {
    const Calls success = {"AddField(result,S,255,4)", "AddStr(SUCCESS!)"};
    // Each switch is thrown twice in a row, so a repeated start or stop must succeed and change
    // nothing; the last start proves that filters can be switched on again after a stop.
    for (int32_t function : {kStartFilter, kStartFilter, kStopFilter, kStopFilter, kStartFilter}) {
        EXPECT_EQ(CallsOf(function), success);
        const int32_t expected = function == kStartFilter ? 1 : 0;
        const container::CMgrResponse config = Manage(kGetConfig);
        // Columns 2 and 3 are is_infilter and is_outfilter; one switch moves both.
        EXPECT_EQ(config.At(0, 2).intValue, expected);
        EXPECT_EQ(config.At(0, 3).intValue, expected);
    }
}

TEST_F(Management, ConfigReportsTheClampedSettings) {
    // The attributes must be set before Init reads them. One value lies just above the upper bound
    // and one just below the lower: 8192 becomes 8191, and 0 threads become 1.
    services.Args().SetAttr("max_capacity", "8192");
    services.Args().SetAttr("thread_num", "0");
    InjectAll();
    ASSERT_EQ(Init(), 0);
    const container::CMgrResponse config = Manage(kGetConfig);
    EXPECT_EQ(config.At(0, 0).intValue, 8191);
    EXPECT_EQ(config.At(0, 1).intValue, 1);
}

TEST_F(Management, ReportsFollowTheTraffic) {
    services.Args().SetAttr("thread_num", "3");
    StartReady();
    container::CRecordingPlugin alpha("Alpha");
    container::CRecordingPlugin beta("Beta");
    const int32_t alphaId = biz->RegisterBiz(&alpha);
    const int32_t betaId = biz->RegisterBiz(&beta);
    EXPECT_EQ(CallsOf(kGetBizsInfo), (Calls{"AddField(bizplugin_sendid,I,255,4)", "AddField(bizplugin_name,S,255,4)",
                                            "AddInt(" + std::to_string(alphaId) + ")", "AddStr(Alpha)",
                                            "AddInt(" + std::to_string(betaId) + ")", "AddStr(Beta)"}));

    // One exchange of each kind: the registration answer went to queue 1,
    // the asynchronous answer to queue 2, the synchronous one to queue 0.
    ASSERT_EQ(biz->ASYSend(NewMessage(), alphaId), 0);
    ASSERT_TRUE(alpha.AwaitReceived(1, kHangGuardMs));
    bool sent = false;
    IEsbMessage* answer = biz->SYNSendRecvMsg(NewMessage(), &sent, kHangGuardMs);
    ASSERT_NE(answer, nullptr);
    // The answer belongs to the caller, who has to release it.
    answer->Release();
    // Alpha's receipt says nothing about the counter, so the test polls until the count shows
    // before it compares exact figures.
    WaitUntil([&] { return AsyncCounters().ans_can_transfer == 1; });

    const container::CMgrResponse queues = Manage(kGetMsgsInQ);
    // One row per queue, matching the thread_num of 3 set above.
    ASSERT_EQ(queues.RowCount(), 3u);
    for (size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(queues.At(row, 0).intValue, 0) << "nothing waits in queue " << row;
        EXPECT_EQ(queues.At(row, 1).intValue, 1) << row;
        EXPECT_EQ(queues.At(row, 2).intValue, 1) << row;
        EXPECT_TRUE(queues.At(row, 0).isInt) << "declared S, filled with AddInt";
    }
    const container::CMgrResponse ids = Manage(kGetSendIdInfo);
    // Row 0 is SYNSend: its finished exchange holds no id, so all 1000 are free. Row 1 is ASYSend,
    // where the two registered plugins keep theirs: 1000 - 2 = 998.
    EXPECT_EQ(ids.At(0, 2).intValue, 1000);
    EXPECT_EQ(ids.At(1, 1).intValue, 1000);
    EXPECT_EQ(ids.At(1, 2).intValue, 998);
    // The queues dealt with three messages, but the registration answer enters neither set of
    // counters, so each shows just its own exchange.
    EXPECT_EQ(SyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));
    EXPECT_EQ(AsyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));

    // After stop the reports still answer, with the same figures.
    manager->Notify(kNotifyStop, 0, 0);
    EXPECT_EQ(Manage(kGetMsgsInQ).RowCount(), 3u);
    EXPECT_EQ(AsyncCounters(), (Counters{1, 1, 0, 1, 1, 0}));
}

TEST_F(Management, FilterSwitchesReachLiveTracePoints) {
    StartReady();
    // Drops whatever was traced during the start, so that the labels checked below come from this
    // exchange alone.
    services.TraceWriter().Clear();
    // The held message keeps the exchange open, which lets the filter be switched while it is
    // under way.
    router.SetMode(container::RouterMode::kHold);
    Manage(kStartFilter);
    // The call blocks until its answer comes, so it needs its own thread. Without launch::async it
    // might run only at get(), and nothing would reach the router to be held.
    std::future<IEsbMessage*> pending = std::async(std::launch::async, [this] {
        bool sent = false;
        return biz->SYNSendRecvMsg(NewMessage(), &sent, kHangGuardMs);
    });
    // Once the router holds the message, both outgoing trace points have been passed. Stopping the
    // filter earlier could lose their records.
    ASSERT_TRUE(router.AwaitHeld(1, kHangGuardMs));
    Manage(kStopFilter);
    // Must come before get(), which waits for the answer this sets free.
    router.DeliverHeld(-1);
    IEsbMessage* answer = pending.get();
    ASSERT_NE(answer, nullptr);
    answer->Release();
    std::vector<std::string> labels;
    for (const auto& record : services.TraceWriter().Records()) {
        labels.push_back(record.label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"OtherSYNInMsg", "qv-->router"})) << "the answer is not traced";
}

}  // namespace
}  // namespace qvtest
