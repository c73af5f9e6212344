// The demo host as a user runs it: its command line and exit codes, the
// messages that name a bad library, and whole runs on small workloads whose
// management tables must show exactly the workload that was sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/contract.h"
#include "tests/tools/demo_process.h"
#include "tests/tools/demo_terminal.h"

namespace qvtest {
namespace {

using Json = nlohmann::json;
using Args = std::vector<std::string>;

// These numbers are written out here and not taken from the demo, so a change to one of its exit
// codes fails these tests until both sides agree.
constexpr int kExitOk = 0;
constexpr int kExitChannelFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnanswered = 4;

// The channel's notice, with its code page 936 full-width comma.
constexpr const char* kRegisteredNotice =
    "biz1 Registered\xa3\xac"
    "sendID: -2147483647\n";

// One bad command line. The name also becomes the suffix of the GoogleTest name, so it must be
// unique among the cases and hold nothing but letters, digits and underscores.
struct UsageCase {
    const char* name;
    Args arguments;
    const char* named;  // what the message must mention
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UsageCase& c, std::ostream* out) {
    *out << c.name;
}

class DemoUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DemoUsage, BadArgumentsExitTwoNamingTheArgument) {
    const DemoRun run = RunDemo(GetParam().arguments);
    // The whole error text is streamed on failure because the code alone does not show which check
    // in the demo rejected the arguments.
    EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
    EXPECT_NE(run.err.find(GetParam().named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    // A usage error must leave standard output empty, so a caller that reads a report from there
    // gets nothing to misread.
    EXPECT_EQ(run.out, "");
}

// Several cases sit just past a limit: 65536 is one above the highest TCP port, and three plugins
// do not fit a capacity of 2 because each holds a send ID of its own. The expected text is matched
// as a substring, so a case may ask for a bare option name or for a longer piece of the message,
// such as the spelling hint for --worker.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoUsage,
    ::testing::Values(UsageCase{"UnknownOption", {"--bogus"}, "--bogus"}, UsageCase{"StrayWord", {"stray"}, "stray"},
                      UsageCase{"NoWorkers", {"--workers", "0"}, "--workers"},
                      UsageCase{"WorkersNotANumber", {"--workers", "many"}, "--workers"},
                      UsageCase{"CapacityBeyondSlotIndex", {"--capacity", "8192"}, "--capacity"},
                      UsageCase{"DropAboveOne", {"--drop", "1.5"}, "--drop"},
                      UsageCase{"BothNoticeForms", {"--utf8", "--raw-notices"}, "--raw-notices"},
                      UsageCase{"SlipOfAnOptionName", {"--worker", "4"}, "did you mean --workers?"},
                      UsageCase{"NoNumberAtAll", {"--workers", "abc"}, "--workers: abc is not a number"},
                      UsageCase{"NatsWithoutUrl", {"--router", "nats"}, "nats://HOST:PORT"},
                      UsageCase{"UnknownRouterMode", {"--router", "sideways"}, "sideways"},
                      UsageCase{"OptionWithoutValue", {"--async"}, "--async"},
                      UsageCase{"MorePluginsThanSendIds", {"--plugins", "3", "--capacity", "2"}, "--plugins 3"},
                      UsageCase{"RateWithoutServe", {"--rate", "5"}, "--rate needs --serve"},
                      UsageCase{"RunForWithoutServe", {"--run-for", "5"}, "--run-for needs --serve"},
                      UsageCase{"TokenWithoutServe", {"--admin-token-file", "/nonexistent"}, "--admin-token-file"},
                      UsageCase{"ServePortTooLarge", {"--serve", "65536"}, "--serve 65536"},
                      UsageCase{"ServeNoHost", {"--serve", ":8080"}, "no host"},
                      UsageCase{"ServeBareIpv6", {"--serve", "::1:8080"}, "brackets"},
                      UsageCase{"ServePortNotANumber", {"--serve", "localhost:http"}, "--serve localhost:http"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST(DemoHelp, ListsTheOptionsAndExitCodesAndExitsZero) {
    const DemoRun run = RunDemo({"--help"});
    EXPECT_EQ(run.exitCode, kExitOk);
    // This list is kept by hand, so a new option is checked here only once it is added. The search
    // tests that the text is present, not its order or wording.
    for (const char* text : {"Usage: qvdemo", "--workers",
                             "--capacity",    "--trace",
                             "--plugins",     "--async",
                             "--sync",        "--timeout",
                             "--senders",     "--router",
                             "--drop",        "--delay",
                             "--library",     "--json",
                             "--utf8",        "--raw-notices",
                             "--allow-loss",  "--wait-server",
                             "--serve",       "--rate",
                             "--run-for",     "--admin-token-file",
                             "Exit codes"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
    // Help that was asked for goes to standard output with status 0, whereas usage errors go to
    // standard error with status 2.
    EXPECT_EQ(run.err, "");
}

// One library that cannot be used. The message must contain every string in named, in whatever
// order.
struct LibraryCase {
    const char* name;
    std::string path;
    std::vector<std::string> named;
};
void PrintTo(const LibraryCase& c, std::ostream* out) {
    *out << c.name;
}

class DemoLibrary : public ::testing::TestWithParam<LibraryCase> {};

// The command line itself is well formed here, so the status is 1 for a failed channel and not 2
// for bad usage.
TEST_P(DemoLibrary, UnusableLibraryExitsOneNamingWhatIsWrong) {
    const DemoRun run = RunDemo({"--library", GetParam().path});
    EXPECT_EQ(run.exitCode, kExitChannelFailed) << run.err;
    for (const std::string& text : GetParam().named) {
        EXPECT_NE(run.err.find(text), std::string::npos) << text << " in: " << run.err;
    }
    EXPECT_EQ(run.out, "");
}

// The library paths are macros that must expand to string literals. WithoutExports expects all
// four entry points in the error output, so a demo that stopped at the first one it could not find
// would fail. WithTwoExports expects the two that library lacks.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoLibrary,
    ::testing::Values(LibraryCase{"Missing", "/nonexistent/libqv_missing.so", {"/nonexistent/libqv_missing.so"}},
                      LibraryCase{"WithoutExports",
                                  QV_TEST_LIB_NO_EXPORTS,
                                  {QV_TEST_LIB_NO_EXPORTS, "GetQVChannelInfo", "GetQVChannelInstance",
                                   "GetQVChannelInit", "GetQVChannelDependSvr"}},
                      LibraryCase{"WithTwoExports",
                                  QV_TEST_LIB_TWO_EXPORTS,
                                  {QV_TEST_LIB_TWO_EXPORTS, "GetQVChannelInit", "GetQVChannelDependSvr"}}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return info.param.name; });

// The instance entry point of this stand-in makes no channel.
TEST(DemoLibrary, LibraryThatMakesNoChannelExitsOne) {
    // All the entry points resolve in this library, so loading gets past the symbol checks and
    // fails at the call. The message must then name the function that gave no channel.
    const DemoRun run = RunDemo({"--library", QV_TEST_LIB_ALL_EXPORTS});
    EXPECT_EQ(run.exitCode, kExitChannelFailed);
    EXPECT_NE(run.err.find("GetQVChannelInstance"), std::string::npos) << run.err;
}

// Runs the demo with --json and these options; fails the test unless it
// exits 0 with one JSON document on standard output.
Json RunJson(const Args& arguments, DemoRun* runOut = nullptr) {
    // The caller's options follow --json, so a test lists just its workload.
    Args all{"--json"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const DemoRun run = RunDemo(all);
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    // The copy is made before the parse, so the caller gets the exit code and both streams even
    // when the output is not valid JSON.
    if (runOut != nullptr) {
        *runOut = run;
    }
    // With the last argument false, a syntax error yields a discarded value instead of an
    // exception, and the next check can then print the text that failed to parse.
    Json document = Json::parse(run.out, nullptr, false);
    // EXPECT is needed because ASSERT works only in functions that return void. After a failure
    // the caller still receives the discarded value, and calling at() on it throws.
    EXPECT_FALSE(document.is_discarded()) << run.out;
    return document;
}

// The result refers into document, which must therefore outlive it; passing a temporary would
// leave it dangling. A table that is not there makes at() throw, which GoogleTest reports as a
// failure of the test.
const Json& Rows(const Json& document, const char* table) {
    return document.at("tables").at(table).at("rows");
}

TEST(DemoRun, TablesShowTheWorkloadAndTheOptions) {
    DemoRun run;
    // The async and sync counts differ, 300 and 120, so swapped rows or totals show up in the
    // checks below.
    const Json doc = RunJson({"--workers", "3", "--capacity", "64", "--plugins", "3", "--async", "300", "--sync", "120",
                              "--senders", "2", "--trace"},
                             &run);
    // Stops here if the parse failed, before the lookups below throw on a value that is not an
    // object.
    ASSERT_TRUE(doc.is_object());

    // The registration notices were kept off the document, on standard error.
    EXPECT_NE(run.err.find(kRegisteredNotice), std::string::npos) << run.err;

    const Json& tables = doc.at("tables");
    const std::vector<std::string> names{"mf_GetFuncList", "GetMsgsInQ", "GetBizsInfo", "GetSendIDInfo",
                                         "StartFilter",    "StopFilter", "GetConfig",   "GetTransferInfo"};
    // The lookups below go by name and would not notice an extra table; comparing the sizes does.
    ASSERT_EQ(tables.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const Json& table = tables.at(names[i]);
        // The position in names is the function number, so the order of that list matters. The
        // table must report the number i, and row i of mf_GetFuncList must pair the same number
        // with the same name.
        EXPECT_EQ(table.at("function"), i);
        EXPECT_EQ(table.at("result"), 0);
        EXPECT_EQ(Rows(doc, "mf_GetFuncList").at(i), Json::array({i, names[i]}));
    }
    // Declared "S", filled with AddInt: the numbers stay numbers.
    EXPECT_EQ(tables.at("mf_GetFuncList").at("columns").at(0),
              Json({{"name", "function_id"}, {"type", "S"}, {"width", 255}, {"scale", 4}}));

    // After the name come the requests sent, accepted and refused, then the answer counts. The
    // refusing and dropping runs below tell these columns apart: 40 refused requests give 40, 0,
    // 40 and no answers, while 30 dropped ones give 30, 30, 0 and no answers.
    EXPECT_EQ(Rows(doc, "GetTransferInfo"), Json::parse(R"([["SYNSend", 120, 120, 0, 120, 120, 0],
                                                            ["ASYSend", 300, 300, 0, 300, 300, 0]])"));
    EXPECT_EQ(Rows(doc, "GetConfig"), Json::parse("[[64, 3, 1, 1]]"));
    // The second number is the capacity and the third is what is still free. Three plugins each
    // hold one asynchronous ID, so 64 - 3 = 61 remain, while the synchronous sends have given
    // theirs back by the time the table is read.
    EXPECT_EQ(Rows(doc, "GetSendIDInfo"), Json::parse(R"([["SYNSend", 64, 64], ["ASYSend", 64, 61]])"));
    // Plugins get consecutive IDs in the order of their names, starting at kFirstAsyncSendId;
    // biz1, the first, is the one whose notice is checked above.
    EXPECT_EQ(Rows(doc, "GetBizsInfo"),
              Json::array({Json::array({kFirstAsyncSendId, "biz1"}), Json::array({kFirstAsyncSendId + 1, "biz2"}),
                           Json::array({kFirstAsyncSendId + 2, "biz3"})}));
    EXPECT_EQ(Rows(doc, "StartFilter"), Json::parse(R"([["SUCCESS!"]])"));
    EXPECT_EQ(Rows(doc, "StopFilter"), Json::parse(R"([["SUCCESS!"]])"));

    // Every answer was taken from a queue, the registration answer too.
    const Json& queues = Rows(doc, "GetMsgsInQ");
    ASSERT_EQ(queues.size(), 3u);
    int64_t dealt = 0;
    // How the messages spread over the queues depends on thread timing, so the test checks the sum
    // and not the share of each queue. The first column is what still waits, the third what was
    // dealt with.
    for (const Json& queue : queues) {
        EXPECT_EQ(queue.at(0), 0) << "messages left in a queue";
        dealt += queue.at(2).get<int64_t>();
    }
    // That makes 421, with a single registration answer although three plugins were asked for.
    EXPECT_EQ(dealt, 300 + 120 + 1);

    const Json& summary = doc.at("summary");
    // The summary must agree with the GetTransferInfo rows above. Comparing whole objects also
    // fails on an added or missing field.
    EXPECT_EQ(summary.at("async"), Json::parse(R"({"sent": 300, "accepted": 300, "refused": 0, "answered": 300,
                                                   "lost": 0})"));
    EXPECT_EQ(summary.at("sync"), Json::parse(R"({"sent": 120, "answered": 120, "refused": 0, "timed_out": 0,
                                                  "no_responder": 0, "late_answers": 0})"));
    // Measured times differ from run to run, so the test asks only that the median exists and does
    // not exceed the 99th percentile.
    EXPECT_TRUE(summary.at("round_trip_us").at("p50").is_number());
    EXPECT_LE(summary.at("round_trip_us").at("p50"), summary.at("round_trip_us").at("p99"));
    EXPECT_GT(summary.at("trace_records"), 0);
    // These counts show a complete teardown: as many queues freed as created, and no message left
    // allocated.
    EXPECT_EQ(summary.at("queues_created"), 3);
    EXPECT_EQ(summary.at("queues_freed"), 3);
    EXPECT_EQ(summary.at("messages_alive"), 0);

    EXPECT_EQ(doc.at("options").at("workers"), 3);
    EXPECT_EQ(doc.at("options").at("trace"), true);
}

TEST(DemoRun, RefusingRouterShowsEveryRequestRefused) {
    // No --allow-loss is passed, yet RunJson demands exit status 0, so this also shows that
    // refusals are not treated as losses.
    const Json doc = RunJson({"--router", "refuse", "--async", "40", "--sync", "10"});
    EXPECT_EQ(Rows(doc, "GetTransferInfo"), Json::parse(R"([["SYNSend", 10, 0, 10, 0, 0, 0],
                                                            ["ASYSend", 40, 0, 40, 0, 0, 0]])"));
    EXPECT_EQ(doc.at("summary").at("async").at("refused"), 40);
    EXPECT_EQ(doc.at("summary").at("sync").at("refused"), 10);
    // Each refusal logs one record, 40 + 10 = 50, and equality rules out records with other codes.
    // The key is a string because JSON object keys must be. The extra parentheses keep the comma
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(doc.at("summary").at("log_records"), (Json{{std::to_string(kLogRouterRefused), 50}}));
    EXPECT_EQ(doc.at("summary").at("messages_alive"), 0);
}

// Dropped requests are never answered, whatever the timing: the
// asynchronous ones count as lost, the synchronous ones time out.
TEST(DemoRun, DroppingRouterShowsAnswersLostAndTimedOut) {
    // --allow-loss is required because RunJson expects status 0, and losing all 36 exchanges would
    // otherwise give 4. The short time-out matters since the synchronous sends have to wait it
    // out.
    const Json doc = RunJson({"--drop", "1", "--async", "30", "--sync", "6", "--timeout", "10", "--allow-loss"});
    // A dropped request still counts as accepted: the sender was not told of the loss, so the
    // refused column stays 0.
    EXPECT_EQ(Rows(doc, "GetTransferInfo"), Json::parse(R"([["SYNSend", 6, 6, 0, 0, 0, 0],
                                                            ["ASYSend", 30, 30, 0, 0, 0, 0]])"));
    EXPECT_EQ(doc.at("summary").at("async").at("lost"), 30);
    EXPECT_EQ(doc.at("summary").at("sync").at("timed_out"), 6);
    // With no answer there is nothing to measure, so the percentile must be null and not a
    // misleading 0.
    EXPECT_TRUE(doc.at("summary").at("round_trip_us").at("p50").is_null());
    // Only the six synchronous time-outs are logged. The 30 lost asynchronous requests appear in
    // the summary but add no log record.
    EXPECT_EQ(doc.at("summary").at("log_records"), (Json{{std::to_string(kLogSyncTimeout), 6}}));
}

// Options added to a common workload of 40 asynchronous and 8 synchronous requests, with the exit
// status they must lead to.
struct LossCase {
    const char* name;
    Args arguments;
    int exitCode;
};
void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class DemoLoss : public ::testing::TestWithParam<LossCase> {};

// Exchanges sent to be answered that were not make the exit status 4 and a
// line that says how many, unless --allow-loss; refusals do not count, their
// senders knew at once.
TEST_P(DemoLoss, UnansweredExchangesSetTheExitStatusUnlessAllowed) {
    Args arguments{"--async", "40", "--sync", "8"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const DemoRun run = RunDemo(arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    EXPECT_NE(run.out.find("Summary"), std::string::npos) << "the report comes first";
    // The check works both ways: the line must appear with status 4 and must be absent with status
    // 0, including when losses were allowed.
    const bool told = run.err.find("exchanges were not answered") != std::string::npos;
    EXPECT_EQ(told, GetParam().exitCode == kExitUnanswered) << run.err;
}

// SomeDropped needs at least one loss among its 48 requests. If each is dropped independently with
// chance 0.3, all of them get through with probability 0.7 to the power 48, about 4 in 100
// million.
INSTANTIATE_TEST_SUITE_P(
    Cases, DemoLoss,
    // A dropped synchronous send waits out a short time-out; one that
    // is answered gets a long one, so that a loaded machine cannot
    // turn a slow answer into a loss.
    ::testing::Values(LossCase{"AllDropped", {"--drop", "1", "--timeout", "10"}, kExitUnanswered},
                      LossCase{"SomeDropped", {"--drop", "0.3", "--timeout", "10"}, kExitUnanswered},
                      LossCase{"DroppedButAllowed", {"--drop", "1", "--timeout", "10", "--allow-loss"}, kExitOk},
                      LossCase{"RefusedIsNoLoss", {"--router", "refuse"}, kExitOk},
                      LossCase{"AllAnswered", {"--timeout", "60000"}, kExitOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoRun, TextReportHasEveryTableAndTheChannelsNotices) {
    const DemoRun run = RunDemo({"--async", "20", "--sync", "5"});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err;
    // In text mode the registration notice belongs on standard output with the report, whereas
    // with --json it moves to standard error.
    for (const char* text : {"[0] mf_GetFuncList", "[1] GetMsgsInQ", "[2] GetBizsInfo", "[3] GetSendIDInfo",
                             "[4] StartFilter", "[5] StopFilter", "[6] GetConfig", "[7] GetTransferInfo", "Summary",
                             "p50", "exchanges/s", kRegisteredNotice}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
    }
    // Standard error is no terminal here: no progress, and nothing went wrong.
    EXPECT_EQ(run.err, "");
}

// --utf8 changes what reaches the terminal only: the notice's comma arrives
// as UTF-8, before the tables, in text and JSON mode alike.
struct TerminalCase {
    const char* name;
    const char* locale;  // LC_ALL of the demo's environment
    Args arguments;
    bool utf8;  // the notices arrive in UTF-8, else as code page 936
};
void PrintTo(const TerminalCase& c, std::ostream* out) {
    *out << c.name;
}

class DemoTerminal : public ::testing::TestWithParam<TerminalCase> {};

// On a terminal whose locale is UTF-8 the notices arrive converted unless
// --raw-notices; any other locale gets the channel's bytes unless --utf8.
TEST_P(DemoTerminal, NoticesFollowTheTerminalsLocaleUnlessTold) {
    // These strings stop before the line end, unlike kRegisteredNotice, because a terminal
    // commonly turns a newline into carriage return plus newline.
    const char* utf8Notice = "biz1 Registered\xef\xbc\x8csendID: -2147483647";
    const char* rawNotice = "biz1 Registered\xa3\xacsendID: -2147483647";
    Args arguments{"--async", "20", "--sync", "5"};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the case decides the
    // locale whatever the machine running the test has set.
    const DemoRun run = RunDemoInTerminal(arguments, {std::string("LC_ALL=") + GetParam().locale});
    ASSERT_EQ(run.exitCode, kExitOk) << run.err << run.out;
    EXPECT_NE(run.out.find(GetParam().utf8 ? utf8Notice : rawNotice), std::string::npos) << run.out;
    // The other encoding must be absent too, so a demo that printed the notice in both forms would
    // fail.
    EXPECT_EQ(run.out.find(GetParam().utf8 ? rawNotice : utf8Notice), std::string::npos) << run.out;
}

// The cases cover the default for each kind of locale and the option that overrides it. The JSON
// case also searches run.out although its notices go to standard error, so it relies on the
// terminal run returning what the terminal showed in out.
INSTANTIATE_TEST_SUITE_P(Cases, DemoTerminal,
                         ::testing::Values(TerminalCase{"Utf8Locale", "C.UTF-8", {}, true},
                                           TerminalCase{"Utf8LocaleRawAsked", "C.UTF-8", {"--raw-notices"}, false},
                                           TerminalCase{"PlainLocale", "C", {}, false},
                                           TerminalCase{"PlainLocaleUtf8Asked", "C", {"--utf8"}, true},
                                           TerminalCase{"Utf8LocaleJson", "C.UTF-8", {"--json"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoRun, Utf8OptionShowsTheNoticesInUtf8BeforeTheReport) {
    const char* notice = "biz1 Registered\xef\xbc\x8csendID: -2147483647\n";
    // RunDemo gives the demo no terminal here, so it is the option and not the locale that has to
    // bring about the conversion.
    const DemoRun text = RunDemo({"--utf8", "--async", "20", "--sync", "5"});
    ASSERT_EQ(text.exitCode, kExitOk) << text.err;
    const std::size_t at = text.out.find(notice);
    EXPECT_NE(at, std::string::npos) << text.out;
    // If the notice was not found, at is npos, the largest value, and this check fails as well.
    EXPECT_LT(at, text.out.find("[0] mf_GetFuncList")) << text.out;
    EXPECT_EQ(text.out.find("\xa3\xac"), std::string::npos) << text.out;

    DemoRun json;
    const Json doc = RunJson({"--utf8", "--async", "20", "--sync", "5"}, &json);
    EXPECT_TRUE(doc.is_object());
    // The converted notice must stay on standard error, since on standard output it would break
    // the JSON document.
    EXPECT_NE(json.err.find(notice), std::string::npos) << json.err;
}

}  // namespace
}  // namespace qvtest

namespace qvtest {
namespace {

// The first number on the summary line labelled `label`, or -1.
int64_t CountAfter(const std::string& report, const std::string& label) {
    std::smatch match;
    // The label must follow a newline and exactly two spaces, so "synchronous" cannot match inside
    // "asynchronous". The class that skips to the number excludes newlines, so a line without
    // digits gives -1 instead of a number from a later line. On the stopped line it steps over the
    // signal name. The label is inserted unescaped and must hold no regex metacharacters.
    if (!std::regex_search(report, match, std::regex("\n  " + label + " +[^0-9\n]*([0-9]+)"))) {
        return -1;
    }
    return std::stoll(match[1].str());
}

// The name labels the test and is also searched for in the report, so it must be spelled as the
// demo prints it.
struct StopCase {
    int signal;
    const char* name;
};
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class DemoStop : public ::testing::TestWithParam<StopCase> {};

// A workload far too long to finish: the signal ends it, every request sent
// by then is answered and counted, the rest are told apart as unsent, and
// the demo tears down and reports as after a whole run.
TEST_P(DemoStop, SignalEndsTheWorkloadAndTheSummaryStillFollows) {
    // The total has to be far beyond what can be sent before the signal arrives; otherwise the run
    // would finish by itself and nothing would be left unsent.
    constexpr int64_t kPlanned = 100000000;
    ChildProcess demo = StartChild(QV_DEMO_PROGRAM, {"--async", "0", "--sync", std::to_string(kPlanned)});
    // Waiting for this line keeps the signal from arriving while the demo is still starting up.
    // FinishChild in the failure message is evaluated only if the wait fails, so the normal path
    // calls it once, further down.
    ASSERT_TRUE(AwaitText(demo, "qvdemo: loaded")) << FinishChild(demo).err;
    // The signal goes out before FinishChild collects the child, while the pid still belongs to
    // it.
    ASSERT_EQ(kill(demo.pid, GetParam().signal), 0);
    const DemoRun run = FinishChild(demo);
    // Being stopped is no failure: requests that were not sent do not count as unanswered, so the
    // status is 0 and not 4.
    ASSERT_EQ(run.exitCode, kExitOk) << run.err << run.out;

    EXPECT_NE(run.out.find("Summary"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string("stopped       by ") + GetParam().name), std::string::npos) << run.out;
    const int64_t sent = CountAfter(run.out, "synchronous");
    const int64_t unsent = CountAfter(run.out, "stopped");
    EXPECT_GT(unsent, 0) << run.out;
    // Nothing may be lost between the two counts: if 1200 were sent, 99998800 must be reported
    // unsent. Neither number can be known in advance, so only the sum is fixed.
    EXPECT_EQ(sent + unsent, kPlanned) << run.out;
    // Equal numbers sent and answered show that the demo waited for the requests under way when
    // the signal came.
    EXPECT_NE(run.out.find(std::to_string(sent) + " sent, " + std::to_string(sent) + " answered"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoStop, ::testing::Values(StopCase{SIGINT, "SIGINT"}, StopCase{SIGTERM, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qvtest
