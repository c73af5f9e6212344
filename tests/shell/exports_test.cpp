// The four exported functions, as a container sees them after loading the
// library by path.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/ids.h"
#include "tests/support/loaded_channel.h"

namespace qvtest {
namespace {

container::CChannelLibrary& Lib() {
    return PluginLibrary();
}

TEST(Exports, DescriptorNamesTheChannelAndItsEntryPoints) {
    PluginInfo info{};
    ASSERT_EQ(Lib().GetInfo()(0, &info), 1);
    EXPECT_STREQ(info.serviceId, "qv");
    EXPECT_EQ(info.version, 20090402);
    // A container may take the functions from the descriptor or from the library itself, so both
    // ways must lead to the same addresses.
    EXPECT_EQ(info.initFunc, Lib().GetInit());
    EXPECT_EQ(info.instanceFunc, Lib().GetInstance());
    EXPECT_EQ(info.dependFunc, Lib().GetDependSvr());
    ASSERT_NE(info.buildTime, nullptr);
    // The layout of __DATE__ followed by __TIME__. Days below ten are padded with a blank, which
    // is why the first place of the day allows one.
    EXPECT_TRUE(std::regex_match(info.buildTime, std::regex(R"([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} \d\d:\d\d:\d\d)")))
        << info.buildTime;
}

TEST(Exports, DescriptorForOtherIndexesIsEmpty) {
    PluginInfo info{};
    // Filled with a pattern, so that a single byte written for a refused index shows in the
    // comparison below.
    std::memset(&info, 0xAB, sizeof info);
    PluginInfo untouched = info;
    EXPECT_EQ(Lib().GetInfo()(1, &info), 0);
    EXPECT_EQ(Lib().GetInfo()(-1, &info), 0);
    EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0);
    // The result tells whether the index exists; a null target is merely not filled.
    EXPECT_EQ(Lib().GetInfo()(0, nullptr), 1);
}

TEST(Exports, DependencyListHoldsTheSixServicesInOrder) {
    const char* list = Lib().GetDependSvr()(nullptr);
    std::vector<std::string> ids;
    // The list is a run of zero-terminated texts closed by an empty one, so each step skips the
    // text and its terminator.
    for (const char* id = list; *id != '\0'; id += std::strlen(id) + 1) {
        ids.emplace_back(id);
    }
    using namespace qv::ids;
    EXPECT_EQ(ids, (std::vector<std::string>{kLogService, kConfigService, kMessageFactory, kPackService, kRouter,
                                             kFilterLog}));
}

TEST(Exports, EachInstanceIsANewChannel) {
    IMessageService* first = Lib().GetInstance()();
    IMessageService* second = Lib().GetInstance()();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Naming one channel must not show in the other: they share no state, and each needs its own
    // Release.
    first->SetName("first");
    EXPECT_STREQ(second->GetName(), "qv");
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(second->Release(), 1);
}

TEST(Exports, InitOfAMissingChannelFails) {
    int dummy = 0;
    // The null channel alone decides the failure, whatever the second argument is.
    EXPECT_EQ(Lib().GetInit()(nullptr, nullptr), 1);
    EXPECT_EQ(Lib().GetInit()(nullptr, &dummy), 1);
}

}  // namespace
}  // namespace qvtest
