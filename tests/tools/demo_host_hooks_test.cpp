// The demo host's run with hooks around its workload, in-process as the
// benchmark's scrape case uses it: the hook that starts sees the plug-ins
// registered and nothing sent yet, may read the tables through the host and
// register a plug-in of its own; the hook that stops sees every answer in;
// and a start hook that refuses ends the run with its reason.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "container/recording_plugin.h"
#include "tests/support/contract.h"
#include "tests/support/loaded_channel.h"
#include "tools/demo_host.h"

namespace qvtest {
namespace {

constexpr int32_t kPlugins = 3;
constexpr int64_t kAsync = 300;
constexpr int64_t kSync = 120;
// "GetTransferInfo": the row name, then enter, can_transfer, cant_transfer,
// ans_enter; "SYNSend" first.
constexpr std::size_t kEnter = 1;
constexpr std::size_t kAnsEnter = 4;
constexpr std::size_t kSyncRow = 0;
constexpr std::size_t kAsyncRow = 1;

qvdemo::DemoOptions SmallRun() {
    qvdemo::DemoOptions options;
    options.library = PluginLibrary().Path();
    options.plugins = kPlugins;
    options.asyncCount = kAsync;
    options.syncCount = kSync;
    options.senders = 2;
    return options;
}

std::size_t Rows(qvdemo::IServiceHost& host, const std::string& table) {
    const std::optional<qvdemo::ManagementTable> read = host.ReadOnlyTable(table);
    return read ? read->response.RowCount() : 0;
}

// The counter at `column` of both rows of "GetTransferInfo", summed.
int64_t Transfers(qvdemo::IServiceHost& host, std::size_t column) {
    const std::optional<qvdemo::ManagementTable> read = host.ReadOnlyTable("GetTransferInfo");
    if (!read || read->response.RowCount() <= kAsyncRow) {
        return -1;
    }
    return int64_t{read->response.At(kSyncRow, column).intValue} + read->response.At(kAsyncRow, column).intValue;
}

TEST(DemoHostHooks, StartSeesThePluginsBeforeAnySendAndStopSeesEveryAnswer) {
    qvdemo::CDemoHost host(SmallRun(), false);
    container::CRecordingPlugin own("own");
    qvdemo::IServiceHost* served = nullptr;
    IBizChannel* channel = nullptr;
    int32_t ownId = 0;
    std::size_t rowsAtStart = 0;
    std::size_t rowsWithOwn = 0;
    int64_t sentAtStart = -1;
    int64_t answeredAtStop = -1;
    int stops = 0;
    qvdemo::RunHooks hooks;
    hooks.started = [&](qvdemo::IServiceHost& readable, IBizChannel& biz, std::string&) {
        served = &readable;
        channel = &biz;
        rowsAtStart = Rows(readable, "GetBizsInfo");
        sentAtStart = Transfers(readable, kEnter);
        ownId = biz.RegisterBiz(&own);
        rowsWithOwn = Rows(readable, "GetBizsInfo");
        return true;
    };
    hooks.stopping = [&] {
        ++stops;
        answeredAtStop = Transfers(*served, kAnsEnter);
        channel->UnregisterBiz(ownId);
    };

    testing::internal::CaptureStdout();  // the channel's registration notices
    ASSERT_TRUE(host.Load() && host.Run(hooks)) << host.Error();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(rowsAtStart, static_cast<std::size_t>(kPlugins));
    EXPECT_EQ(sentAtStart, 0);
    EXPECT_NE(ownId, 0);
    EXPECT_EQ(rowsWithOwn, static_cast<std::size_t>(kPlugins) + 1);
    EXPECT_EQ(answeredAtStop, kAsync + kSync);
    EXPECT_EQ(stops, 1);
    const qvdemo::DemoSummary& summary = host.Report().summary;
    EXPECT_EQ(summary.facts.tally.syncAnswered, kSync);
    EXPECT_EQ(summary.asyncLost, 0);
    // The tables read after the run no longer show the hook's plug-in.
    EXPECT_EQ(host.Report().tables.at(kGetBizsInfo).response.RowCount(), static_cast<std::size_t>(kPlugins));
}

TEST(DemoHostHooks, AStartHookThatRefusesEndsTheRunWithItsReasonAndNoStop) {
    qvdemo::CDemoHost host(SmallRun(), false);
    int stops = 0;
    qvdemo::RunHooks hooks;
    hooks.started = [](qvdemo::IServiceHost&, IBizChannel&, std::string& error) {
        error = "the hook said no";
        return false;
    };
    hooks.stopping = [&stops] { ++stops; };

    testing::internal::CaptureStdout();
    const bool ran = host.Load() && host.Run(hooks);
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(ran);
    EXPECT_EQ(host.Error(), "the hook said no");
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace qvtest
