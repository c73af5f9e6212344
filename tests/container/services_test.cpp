// The log service, the trace writer with its "filter_log" service, and the
// bundle of standard container services.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "container/container_services.h"
#include "container/log_service.h"
#include "container/message_ledger.h"
#include "container/trace_log_service.h"
#include "host/ids.h"
#include "tests/support/contract.h"

namespace container {
namespace {

using qvtest::kLogNoRegistrationMessage;
using qvtest::kLogRouterRefused;
using qvtest::kLogSenderNotRegistered;
using qvtest::kLogSyncTimeout;

// The waits below end as soon as their condition holds, so this limit is used up only when
// something has gone wrong.
constexpr int32_t kHangGuardMs = 10000;
// Code page 936 bytes, as the channel's log texts arrive.
constexpr const char* kGbkText = "\xb6\xd3\xc1\xd0\xc2\xfa";

TEST(LogService, KeepsEveryRecordWithRawBytes) {
    CLogService log;
    log.Log("CQVChannelImpl::OnStart", kLogNoRegistrationMessage, kGbkText);
    // A null place or text must be stored as an empty string, and the record still counts.
    log.Log(nullptr, kLogRouterRefused, nullptr);
    log.Log("CQVChannelImpl::ASYSend", kLogRouterRefused, "x");

    const auto records = log.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].where, "CQVChannelImpl::OnStart");
    EXPECT_EQ(records[0].code, kLogNoRegistrationMessage);
    // The comparison is byte for byte, so any conversion of the text on its way in would fail it.
    EXPECT_EQ(records[0].text, kGbkText);
    EXPECT_EQ(records[1].where, "");
    EXPECT_EQ(records[1].text, "");
    EXPECT_EQ(log.Count(), 3u);
    EXPECT_EQ(log.Count(kLogRouterRefused), 2u);
    EXPECT_EQ(log.Count(kLogSyncTimeout), 0u);
}

TEST(LogService, AwaitCountSeesRecordsFromOtherThreads) {
    constexpr int kWriters = 4;
    CLogService log;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&log] { log.Log("where", kLogSenderNotRegistered, "text"); });
    }
    // EXPECT keeps the test going on a timeout, so that the writers are still joined before their
    // thread objects are destroyed.
    EXPECT_TRUE(log.AwaitCount(kLogSenderNotRegistered, kWriters, kHangGuardMs));
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Asks for one record more than were written. With a zero timeout the answer is false at once.
    EXPECT_FALSE(log.AwaitCount(kLogSenderNotRegistered, kWriters + 1, 0));
}

TEST(LogService, EchoesEachRecordToTheStream) {
    // A temporary file that disappears when it is closed, so the test leaves nothing on disk.
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    CLogService log;
    log.SetEcho(echo);
    log.Log("CQVChannelImpl::SYNSendRecvMsg", 15002, "late");
    // Null switches the echo off. The stream stays the test's own, to read and to close.
    log.SetEcho(nullptr);
    log.Log("unechoed", 1, "quiet");

    // Going from writing to reading on one stream needs a reposition in between, and the reading
    // has to start at the first line.
    std::rewind(echo);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, echo), nullptr);
    EXPECT_STREQ(line, "[log] CQVChannelImpl::SYNSendRecvMsg 15002 late\n");
    // The end of the file right after the first line shows that the second record was not echoed.
    EXPECT_EQ(std::fgets(line, sizeof line, echo), nullptr);
    std::fclose(echo);
}

TEST(TraceWriter, RecordsExactlyLengthBytesOfTheLabel) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    CTraceWriter writer;
    writer.SetResult(-9);
    // The length decides, not a terminator: 5 bytes of the longer label leave qv_in. The result
    // set above comes back to the caller.
    EXPECT_EQ(writer.Write(message, "qv_in_overflow", 5), -9);
    const char withNul[] = {'a', '\0', 'b'};
    // The embedded zero byte counts as one of the three, so the label must not be cut at it.
    writer.Write(nullptr, withNul, 3);
    // A null label is stored as empty, while the length is recorded as it was passed, here 4.
    writer.Write(message, nullptr, 4);

    const auto records = writer.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].label, "qv_in");
    EXPECT_EQ(records[0].length, 5);
    EXPECT_EQ(records[0].message, message);
    EXPECT_EQ(records[0].serial, message->Serial());
    EXPECT_EQ(records[1].label, std::string(withNul, 3));
    // A write without a message gets serial 0.
    EXPECT_EQ(records[1].serial, 0u);
    EXPECT_EQ(records[2].label, "");
    EXPECT_EQ(records[2].length, 4);
    // The writer only noted the pointer and the serial, so the message still belongs to the test.
    message->Release();
}

TEST(TraceWriter, KeepsWritesFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    CTraceWriter writer;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&writer] {
            for (int n = 0; n < kPerThread; ++n) {
                writer.Write(nullptr, "label", 5);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads with 500 writes each make 2000 records; a smaller number would mean that writes
    // were lost between threads.
    EXPECT_EQ(writer.Count(), static_cast<size_t>(kThreads * kPerThread));
}

// One query: whether the service is set to answer, the ID asked for, and whether the writer should
// come back.
struct TraceQueryCase {
    const char* name;
    bool answers;
    const char* id;
    bool found;
};

void PrintTo(const TraceQueryCase& param, std::ostream* out) {
    *out << param.name;
}

class TraceLogServiceTest : public ::testing::TestWithParam<TraceQueryCase> {};

TEST_P(TraceLogServiceTest, HandsOutItsWriterOnlyForTheWriterId) {
    CTraceLogService service;
    service.SetAnswers(GetParam().answers);
    IKnown* answer = &service;  // must be overwritten either way
    EXPECT_EQ(service.QueryInterface(GetParam().id, &answer), GetParam().found ? 1 : 0);
    // A refused query must clear the caller's pointer, so that a caller who ignores the result
    // does not go on with an old one.
    EXPECT_EQ(answer, GetParam().found ? static_cast<IKnown*>(&service.Writer()) : nullptr);
    // The query counts even when it is refused, including the one with a null ID.
    EXPECT_EQ(service.QueryCount(), 1);
}

// Only the exact writer ID on a service that answers succeeds. The comparison is case-sensitive,
// and null is treated as an unknown ID.
INSTANTIATE_TEST_SUITE_P(Ids, TraceLogServiceTest,
                         ::testing::Values(TraceQueryCase{"WriterId", true, qv::ids::kTraceWriter, true},
                                           TraceQueryCase{"SwitchedOff", false, qv::ids::kTraceWriter, false},
                                           TraceQueryCase{"OtherId", true, qv::ids::kLogService, false},
                                           TraceQueryCase{"CaseDiffers", true, "COM.brenvik.corla.write_class", false},
                                           TraceQueryCase{"NullId", true, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerServices, StandardTreesCarryAppInfoAndArgs) {
    CContainerServices services;
    ICfgNode& pub = services.Pub();
    ICfgNode* appInfo = pub.Child("AppInfo");
    // The addresses are compared: the node in the tree and the one from AppInfo are the same
    // object, so a change through either is seen through both.
    ASSERT_EQ(appInfo, &services.AppInfo());
    for (const char* key : {"AppName", "AppID", "SvrName", "SvrID"}) {
        EXPECT_NE(appInfo->Attr(key), nullptr) << key;
    }
    EXPECT_STREQ(appInfo->Attr("SvrName"), CContainerServices::kSvrName);
    ICfgNode& plugin = services.Plugin();
    // The same holds for the args node in the plug-in's tree.
    EXPECT_EQ(plugin.Child("args"), &services.Args());

    IKnown* writer = nullptr;
    services.TraceLog().QueryInterface(qv::ids::kTraceWriter, &writer);
    // The writer found through the query must be the one the bundle hands out directly, or a test
    // would read its records from the wrong place.
    EXPECT_EQ(writer, &services.TraceWriter());
    EXPECT_EQ(services.Problems(), "");
}

}  // namespace
}  // namespace container
