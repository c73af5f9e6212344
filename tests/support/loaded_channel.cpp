/*
 * Loads the plug-in library once per process and gives each test a channel from it. CreateChannel
 * obtains the channel and its facets, InjectAll and then Init prepare it, and Destroy releases it
 * before TearDown asks the services for problems.
 */
#include "tests/support/loaded_channel.h"

#include <cstdlib>

namespace qvtest {

container::CChannelLibrary& PluginLibrary() {
    static container::CChannelLibrary library = [] {
        container::CChannelLibrary opened;
        if (!opened.Open(QV_PLUGIN_LIBRARY)) {
            ADD_FAILURE() << opened.Error();
            // No test of this fixture can run without the library, so the whole program stops.
            std::abort();
        }
        return opened;
    }();
    return library;
}

void LoadedChannel::SetUp() {
    CreateChannel();
}

void LoadedChannel::CreateChannel() {
    channel = PluginLibrary().GetInstance()();
    ASSERT_NE(channel, nullptr);
    ioc = Query<IIoC>(channel, qv::ids::kIoC);
    manager = Query<IManager>(channel, qv::ids::kManager);
    biz = Query<IBizChannel>(channel, qv::ids::kBizChannel);
    ASSERT_TRUE(ioc && manager && biz);
}

void LoadedChannel::TearDown() {
    Destroy();
    EXPECT_EQ(services.Problems(), "");
}

// Clearing channel makes a second call harmless, as when a derived TearDown has already destroyed
// it. ioc, manager and biz keep their old values until CreateChannel runs again.
void LoadedChannel::Destroy() {
    if (channel != nullptr) {
        channel->Release();
        channel = nullptr;
    }
}

void LoadedChannel::InjectAll() {
    ioc->SetConfig(qv::ids::kPublicConfig, &services.Pub());
    ioc->SetConfig(qv::ids::kPluginConfig, &services.Plugin());
    ioc->SetDependService(qv::ids::kLogService, &services.Log());
    ioc->SetDependService(qv::ids::kMessageFactory, &services.Factory());
    ioc->SetDependService(qv::ids::kFilterLog, &services.TraceLog());
}

int32_t LoadedChannel::Init() {
    return PluginLibrary().GetInit()(channel, nullptr);
}

}  // namespace qvtest
