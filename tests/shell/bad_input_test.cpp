// Bad input at every entry point, through the loaded library: null pointers,
// out-of-range numbers and oversized texts, in each state of the channel.
// Nothing may crash, and each answer is the refusal its entry point gives.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "container/message.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

// At 1 << 20 = 1048576 characters, this is far longer than the limits checked below (261, 256 and
// 511), and its prefixes serve as the expected cut texts.
const std::string kHuge(1 << 20, 'h');

class BadInput : public FlowChannel, public ::testing::WithParamInterface<int> {
protected:
    // The test parameter is one of these values as an int, so the order here, the names in
    // StateName and the Values list must stay in step.
    enum State { kFresh, kInitialised, kReady, kStopped };

    // Takes a new channel to the given state. A failed ASSERT in here leaves only this function;
    // the calling test goes on.
    void Reach(int state) {
        if (state == kFresh) {
            return;
        }
        if (state == kInitialised) {
            InjectAll();
            ASSERT_EQ(Init(), 0);
            return;
        }
        StartReady();
        // Stopped means stopped after having been ready, so this state passes through StartReady
        // first.
        if (state == kStopped) {
            manager->Notify(kNotifyStop, 0, 0);
        }
    }
};

TEST_P(BadInput, NullsAndOddNumbersAreRefusedEverywhere) {
    Reach(GetParam());
    int garbage = 0;
    PluginInfo info{};
    EXPECT_EQ(PluginLibrary().GetInfo()(INT_MIN, &info), 0);
    EXPECT_EQ(PluginLibrary().GetInfo()(INT_MAX, nullptr), 0);
    // The argument is ignored: even a pointer to an unrelated int gets the dependency list.
    EXPECT_NE(PluginLibrary().GetDependSvr()(&garbage), nullptr);

    EXPECT_EQ(channel->QueryInterface(nullptr, nullptr), 0);
    EXPECT_NE(channel->PushMsg(nullptr, UINT64_MAX), 0);
    EXPECT_EQ(channel->Reserved1(&garbage), 0);
    EXPECT_EQ(channel->Reserved2(nullptr), 0);
    channel->SetName(nullptr);
    EXPECT_STREQ(channel->GetName(), "qv");

    EXPECT_EQ(biz->QueryInterface(nullptr, nullptr), 0);
    EXPECT_EQ(biz->RegisterBiz(nullptr), 0);
    // No plug-in is registered in this test, so true here does not mean that something was
    // removed.
    for (int32_t sendId : {INT_MIN, -1, 0, 1, INT_MAX}) {
        EXPECT_TRUE(biz->UnregisterBiz(sendId)) << sendId;
    }
    EXPECT_EQ(biz->SYNSendRecvMsg(nullptr, nullptr, INT_MIN), nullptr);
    // Before the channel is ready the answer is -4 even for a null message, so readiness is judged
    // ahead of the message. Once it has been ready the null itself is refused with 1, also after a
    // stop.
    EXPECT_EQ(biz->ASYSend(nullptr, 0), GetParam() == kReady || GetParam() == kStopped ? 1 : -4);
    IEsbMessage* message = NewMessage();
    // A refused send leaves the message with the caller, hence the Release that follows.
    EXPECT_NE(biz->ASYSend(message, 0), 0) << "no asynchronous flag, or not ready";
    message->Release();

    EXPECT_EQ(ioc->SetConfig(nullptr, nullptr), 1);
    EXPECT_EQ(ioc->SetDependService(nullptr, nullptr), 1);
    container::CMgrResponse response;
    EXPECT_EQ(manager->DoFunction(nullptr, nullptr), -1);
    EXPECT_EQ(manager->DoFunction(nullptr, &response), -1);
    EXPECT_EQ(manager->Reserved(&garbage), 1);
    // The channel is still needed after each call, so kNotifyDestroy, which ends it, has no place
    // in this list.
    for (int32_t event : {INT_MIN, -1, 0, 4, 5, INT_MAX}) {
        EXPECT_EQ(manager->Notify(event, INT_MIN, INT_MAX), 1) << event;
    }
}

// Makes the test name readable, such as "Ready" for parameter 2. The parameter indexes the array
// directly, so a new state needs a name here; names must be unique and without blanks.
std::string StateName(const ::testing::TestParamInfo<int>& info) {
    constexpr const char* kNames[] = {"Fresh", "Initialised", "Ready", "Stopped"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(States, BadInput, ::testing::Values(0, 1, 2, 3), StateName);

class OddTexts : public FlowChannel {};

TEST_F(OddTexts, ChannelNamesAreCutAt261Characters) {
    // The lengths 261 and 262 lie on either side of the limit: the first is kept whole, the second
    // loses one character.
    for (size_t length : {size_t{0}, size_t{261}, size_t{262}, kHuge.size()}) {
        channel->SetName(kHuge.substr(0, length).c_str());
        EXPECT_EQ(std::string(channel->GetName()), kHuge.substr(0, std::min<size_t>(length, 261))) << length;
    }
}

TEST_F(OddTexts, HugeAppInfoValuesAreCutToFitTheServerKey) {
    // All four values must be in place before StartReady, because initialisation reads them.
    services.AppInfo().SetAttr("SvrName", kHuge);
    services.AppInfo().SetAttr("SvrID", kHuge);
    services.AppInfo().SetAttr("AppName", kHuge);
    services.Args().SetAttr("thread_num", kHuge);
    StartReady();
    container::CRecordingPlugin plugin("Alpha");
    plugin.SetKeepMessages(true);
    const int32_t sendId = biz->RegisterBiz(&plugin);
    ASSERT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
    ASSERT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    // The router hands the routing item back: value 1 is the server key.
    const auto* answer = container::CMessage::From(plugin.Kept()[0]);
    // 256 characters of the name, the '#' and 4 of the ID make a key of 261 characters.
    EXPECT_EQ(answer->FindItem(kRoutingItem)->GetString(kRoutingServerKey),
              kHuge.substr(0, 256) + "#" + kHuge.substr(0, 4));
    EXPECT_EQ(Manage(kGetConfig).At(0, 1).intValue, 1) << "letters read as 0 workers, which means 1";
    biz->UnregisterBiz(sendId);
}

TEST_F(OddTexts, HugeAndFormatLikePluginNamesAreNeverFormatsAndLabelsAreCut) {
    StartReady();
    Manage(kStartFilter);
    // Emptied after the filter is switched on, so the records checked below come from this test's
    // own plug-ins and messages.
    services.TraceWriter().Clear();
    container::CRecordingPlugin huge(kHuge);
    container::CRecordingPlugin formatLike("%s%n%x%d");
    testing::internal::CaptureStdout();
    const int32_t hugeId = biz->RegisterBiz(&huge);
    const int32_t formatId = biz->RegisterBiz(&formatLike);
    const std::string notices = testing::internal::GetCapturedStdout();
    const auto notice = [](const std::string& name, int32_t sendId) {
        return name + " Registered" + Gbk("，") + "sendID: " + std::to_string(sendId) + "\n";
    };
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two texts of
    // over a million characters.
    EXPECT_TRUE(notices == notice(kHuge, hugeId) + notice("%s%n%x%d", formatId)) << "names printed whole, as text";
    ASSERT_EQ(biz->ASYSend(NewMessage(), hugeId), 0);
    ASSERT_EQ(biz->ASYSend(NewMessage(), formatId), 0);
    ASSERT_TRUE(huge.AwaitReceived(1, kHangGuardMs));
    ASSERT_TRUE(formatLike.AwaitReceived(1, kHangGuardMs));
    for (const auto& record : services.TraceWriter().Records()) {
        // The recorded length is the length after the cut: at most 511, and equal to what the
        // label really holds.
        EXPECT_LE(record.length, 511);
        EXPECT_EQ(record.label.size(), static_cast<size_t>(record.length));
    }
    // The output of unregistering is captured only to keep the huge name off the console.
    testing::internal::CaptureStdout();
    biz->UnregisterBiz(hugeId);
    biz->UnregisterBiz(formatId);
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace qvtest
