// OnStop's wait result, which Notify does not pass on: tested on the channel
// class itself.
#include <gtest/gtest.h>

#include <string>

#include "container/container_services.h"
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

TEST_F(ChannelStop, BeforeStartAnswersAtOnce) {
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded) << "not initialised";
    InitWithWorkers(2);
    EXPECT_EQ(channel->OnStop(), CORLA2::kWaitAllEnded);
    EXPECT_EQ(services.Factory().QueueAt(0)->NullPushes(), 0);
}

}  // namespace
}  // namespace qv
