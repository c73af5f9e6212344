// OnStop's wait result, which Notify does not pass on: tested on the channel
// class itself.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "container/router.h"
#include "host/ids.h"
#include "shell/channel.h"

namespace qv {
namespace {

class ChannelStop : public ::testing::TestWithParam<int> {
protected:
    ChannelStop() : channel(new CQVChannelImpl()) { channel->SetServiceId(ids::kChannel); }
    ~ChannelStop() override {
        channel->Release();
        EXPECT_EQ(services.Problems(), "");
    }

    void InitWithWorkers(int workers) {
        services.Args().SetAttr("thread_num", std::to_string(workers));
        channel->SetConfig(ids::kPublicConfig, &services.Pub());
        channel->SetConfig(ids::kPluginConfig, &services.Plugin());
        channel->SetDependService(ids::kMessageFactory, &services.Factory());
        channel->SetDependService(ids::kRouter, &router);
        ASSERT_EQ(channel->OnInit(), 0);
    }

    container::CContainerServices services;
    container::CRouter router{services.Factory()};
    CQVChannelImpl* channel;
};

TEST_P(ChannelStop, EndsEveryWorkerWithinTheLimit) {
    const int workers = GetParam();
    InitWithWorkers(workers);
    channel->OnStart();
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    for (int i = 0; i < workers; ++i) {
        EXPECT_EQ(services.Factory().QueueAt(static_cast<size_t>(i))->NullPushes(), 1) << i;
    }
    EXPECT_TRUE(router.AwaitIdle(20000));
    // A second stop finds every worker ended.
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
}

INSTANTIATE_TEST_SUITE_P(Workers, ChannelStop, ::testing::Values(1, 3, 64, 65, 100));

TEST_F(ChannelStop, WorkerHeldInOnReceiveTimesTheStopOut) {
    InitWithWorkers(1);
    channel->OnStart();
    container::CRecordingPlugin plugin("Held");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    plugin.SetOnReceive([&](IEsbMessage*) {
        entered.set_value();
        released.wait();
    });
    const int32_t sendId = channel->RegisterBiz(&plugin);
    ASSERT_EQ(router.PushAnswer(channel, sendId), 0);
    entered.get_future().wait();
    // The worker cannot see the stop flag before OnReceive returns.
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitTimedOut);
    release.set_value();
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_TRUE(router.AwaitIdle(20000));
    channel->UnregisterBiz(sendId);
}

TEST_F(ChannelStop, WorkLoopOfAWorkerWithoutAQueueEndsAtOnce) {
    EXPECT_EQ(channel->WorkLoop(0), 1) << "not initialised";
    InitWithWorkers(2);
    EXPECT_EQ(channel->WorkLoop(2), 1);
    EXPECT_EQ(channel->WorkLoop(-1), 1);
}

TEST_F(ChannelStop, BeforeStartAnswersAtOnce) {
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded) << "not initialised";
    InitWithWorkers(2);
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_EQ(services.Factory().QueueAt(0)->NullPushes(), 0);
}

}  // namespace
}  // namespace qv
