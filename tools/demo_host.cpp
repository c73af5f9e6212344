/*
 * Takes the channel plug-in through one whole life: load, configure, start, register plug-ins,
 * send a workload, wait for the answers, read the tables, tear down and sum up. Load must have
 * succeeded before Run or Serve, since Start already uses the library's entry points. Steps answer
 * with a bool and leave the reason in m_error. A RunFacts is handed from step to step and gathers
 * the tally, the counters and the teardown's figures until FinishRun makes the summary from it.
 * Whichever step fails, DestroyChannel does the teardown, called from Stop or from the destructor.
 */
#include "tools/demo_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "container/mgr_request.h"
#include "host/channel_interfaces.h"
#include "host/ids.h"
#include "tools/service/paced_workload.h"
#include "tools/stop_signal.h"
#include "tools/workload.h"

namespace qvdemo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kFunctionCount = 8;
constexpr int32_t kGetFuncList = 0;
constexpr int32_t kStartFilter = 4;
constexpr int32_t kStopFilter = 5;
constexpr int32_t kGetTransferInfo = 7;
// "GetTransferInfo": the name, then six counters, "SYNSend" row first.
constexpr size_t kTransferColumns = 7;
constexpr size_t kSyncRow = 0;
constexpr size_t kAsyncRow = 1;

// The router's answer to the registration is pushed like any other answer.
constexpr int64_t kRegistrationAnswers = 1;

// Hang guards: never reached by a working channel. Waiting for answers gives
// up only when nothing moved for this long (longer than the router's delay).
constexpr auto kReadyGuard = std::chrono::seconds(10);
constexpr auto kStallGuard = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(1);

// Ended messages wait this long (in later ended messages) before they are
// renewed, so memory stays flat on long runs while a late use by the channel
// is still caught; each keeps only its fixed parts meanwhile, not its notes.
constexpr size_t kRecycleQuarantine = 65536;

// A service run without an end numbers this many asynchronous sends (two
// bytes each); answers to later ones count as foreign.
constexpr int64_t kServiceAsyncNumbers = int64_t{1} << 24;

// The asynchronous sends the run may make: the plan's, or what the service
// mode's rate sends in its time (a second's more for the schedule's slack).
int64_t AsyncSends(const DemoOptions& options) {
    if (!options.serve) {
        return options.asyncCount;
    }
    if (options.runForSeconds == 0) {
        return options.rate > 0 ? kServiceAsyncNumbers : 0;
    }
    // At 100 a second for 60 seconds this gives 100 * 61 = 6100. The largest values the options
    // accept stay far inside 64 bits before the cap is applied.
    return std::min(options.rate * (options.runForSeconds + 1), kServiceAsyncNumbers);
}

// True for the two functions that change the channel's trace state; the read-only calls leave them
// out, so that looking at the tables switches nothing.
bool IsSwitching(int32_t function) {
    return function == kStartFilter || function == kStopFilter;
}

std::string OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

CDemoHost::CDemoHost(const DemoOptions& options, bool showProgress)
    : m_options(options), m_progress(showProgress), m_answers(AsyncSends(options)) {
    m_report.options = options;
    m_services.Ledger().EnableRecycling(kRecycleQuarantine);
}

// The channel is destroyed in the body, while the plug-ins, the router, the services and the
// library are still there as members.
CDemoHost::~CDemoHost() {
    DestroyChannel();
}

bool CDemoHost::Fail(std::string error) {
    m_error = std::move(error);
    return false;
}

// The cast is unchecked: Facet must be the interface that id names. The pointer starts as null, so
// an ID for which the channel writes no pointer gives null, which Start tests for.
template <typename Facet>
Facet* CDemoHost::Query(const char* id) {
    IKnown* answer = nullptr;
    m_channel->QueryInterface(id, &answer);
    return static_cast<Facet*>(answer);
}

bool CDemoHost::Load() {
    if (!m_library.Open(m_options.library)) {
        return Fail(m_library.Error());
    }
    LibraryInfo& info = m_report.library;
    info.path = m_library.Path();
    PluginInfo descriptor{};
    m_library.GetInfo()(0, &descriptor);
    info.serviceId = OrEmpty(descriptor.serviceId);
    info.version = descriptor.version;
    info.buildTime = OrEmpty(descriptor.buildTime);
    // The dependency list is a run of NUL-terminated IDs closed by an empty one.
    for (const char* id = m_library.GetDependSvr()(nullptr); id != nullptr && *id != '\0'; id += std::strlen(id) + 1) {
        // For "ab\0c\0\0" the steps are 3 and 2 bytes: "ab" and "c" are copied, then the empty ID
        // ends the loop. A null list gives no entries.
        info.dependencies.emplace_back(id);
    }
    return true;
}

// Without a started hook this is a plain chain that ends at the first failure, and the stopping
// hook is not used. With one, the caller's code runs between the plug-ins' registration and the
// workload.
bool CDemoHost::Run(const RunHooks& hooks) {
    RunFacts facts;
    if (!hooks.started) {
        return Start() && RegisterPlugins() && RunWorkload(facts) && FinishRun(std::move(facts));
    }
    if (!StartReadable([this, &hooks](std::string& error) { return hooks.started(*this, *m_biz, error); })) {
        return false;
    }
    // The result is kept rather than returned at once, because the stopping hook must run even
    // when the answers did not settle: what started began may still be using the channel.
    const bool settled = RunWorkload(facts);
    if (hooks.stopping) {
        hooks.stopping();
    }
    return settled && FinishRun(std::move(facts));
}

// The tables come first because reading them needs a living channel. Stop then adds the figures
// that are final only once it is gone, and the summary is made last, from the complete facts.
bool CDemoHost::FinishRun(RunFacts facts) {
    ReadTables();
    if (!Stop(facts)) {
        return false;
    }
    m_report.summary = Summarise(std::move(facts));
    return true;
}

// ReadOnlyTable looks functions up in m_functionNames, so the names are read before started lets
// other threads in. They are next rewritten in ReadTables, after the stopping hook has returned.
bool CDemoHost::StartReadable(const std::function<bool(std::string& error)>& started) {
    if (!Start() || !RegisterPlugins()) {
        return false;
    }
    ReadFunctionNames(manage(kGetFuncList));
    std::string error;
    return started(error) || Fail(std::move(error));
}

bool CDemoHost::Serve(const ServiceHooks& hooks) {
    RunFacts facts;
    if (!StartReadable(hooks.started)) {
        return false;
    }
    const bool settled = RunPacedWorkload(hooks, facts);
    hooks.stopping();
    return settled && FinishRun(std::move(facts));
}

int32_t CDemoHost::ChannelStatus() const {
    return m_channel != nullptr ? m_channel->GetStatus() : qv::STATUS_CREATED;
}

bool CDemoHost::RouterConnected() const {
    return m_router != nullptr && m_router->Connected();
}

std::vector<ManagementTable> CDemoHost::ReadOnlyTables() {
    std::vector<ManagementTable> tables;
    for (int32_t function = 0; function < kFunctionCount; ++function) {
        if (!IsSwitching(function)) {
            tables.push_back(CallFunction(function));
        }
    }
    return tables;
}

// Finds the function whose listed name equals the given one, case included, and calls that one
// alone. A switching function's name gives nullopt like an unknown one, so a read cannot turn
// tracing on or off. The name list must have been read before.
std::optional<ManagementTable> CDemoHost::ReadOnlyTable(const std::string& name) {
    for (int32_t function = 0; function < kFunctionCount; ++function) {
        if (!IsSwitching(function) && m_functionNames[function] == name) {
            return CallFunction(function);
        }
    }
    return std::nullopt;
}

ManagementTable CDemoHost::SwitchTrace(bool on) {
    return CallFunction(on ? kStartFilter : kStopFilter);
}

// Interfaces, configuration, services, initialisation and the start event follow in this order,
// then the wait. m_channel is set at once, so after a failure at a later step the destructor still
// releases it.
bool CDemoHost::Start() {
    m_progress.Show([] { return std::string("starting the channel"); });
    m_channel = m_library.GetInstance()();
    if (m_channel == nullptr) {
        return Fail("GetQVChannelInstance made no channel");
    }
    IIoC* ioc = Query<IIoC>(qv::ids::kIoC);
    m_biz = Query<IBizChannel>(qv::ids::kBizChannel);
    m_manager = Query<IManager>(qv::ids::kManager);
    if (ioc == nullptr || m_biz == nullptr || m_manager == nullptr) {
        m_biz = nullptr;
        m_manager = nullptr;
        return Fail("the channel lacks one of the interfaces \"" + std::string(qv::ids::kIoC) + "\", \"" +
                    qv::ids::kBizChannel + "\", \"" + qv::ids::kManager + "\"");
    }

    m_services.Args().SetAttr("thread_num", std::to_string(m_options.workers));
    m_services.Args().SetAttr("max_capacity", std::to_string(m_options.capacity));
    m_services.Args().SetAttr("is_filter", m_options.trace ? "1" : "0");
    ioc->SetConfig(qv::ids::kPublicConfig, &m_services.Pub());
    ioc->SetConfig(qv::ids::kPluginConfig, &m_services.Plugin());
    ioc->SetDependService(qv::ids::kLogService, &m_services.Log());
    ioc->SetDependService(qv::ids::kMessageFactory, &m_services.Factory());
    ioc->SetDependService(qv::ids::kFilterLog, &m_services.TraceLog());
    std::string error;
    m_router = MakeDemoRouter(m_options, m_services, error);
    if (m_router == nullptr) {
        return Fail(error);
    }
    ioc->SetDependService(qv::ids::kRouter, m_router->Router());

    const int32_t init = m_library.GetInit()(m_channel, nullptr);
    if (init != 0) {
        return Fail("GetQVChannelInit answered " + std::to_string(init));
    }
    m_manager->Notify(qv::kEventStart, 0, 0);
    // From here on the teardown has to send the stop event, even if the channel never becomes
    // ready.
    m_started = true;
    const auto deadline = Clock::now() + kReadyGuard;
    while (m_channel->GetStatus() != qv::STATUS_READY) {
        if (Clock::now() > deadline) {
            return Fail("the channel did not become ready (status " + std::to_string(m_channel->GetStatus()) +
                        "): the router's registration answer never reached it");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // The behaviour asked for applies to business requests only: the
    // registration has been answered by now.
    m_router->OnChannelReady();
    return true;
}

// Fills m_plugins and m_sendIds in step: entry i of both belongs to the same plug-in, which Stop
// relies on. With 2 plug-ins the names are "biz1" and "biz2" and the ordinals 0 and 1.
bool CDemoHost::RegisterPlugins() {
    m_progress.Show(nullptr);  // the channel prints a notice per plug-in
    for (int32_t i = 1; i <= m_options.plugins; ++i) {
        auto plugin = std::make_unique<container::CRecordingPlugin>("biz" + std::to_string(i));
        plugin->SetKeepRecords(false);  // counting is enough, and stays small on long runs
        // Set before RegisterBiz, so that no answer arrives without being noted. The ordinal is
        // the size before the push_back below, hence this plug-in's index.
        plugin->SetOnReceive(
            [this, ordinal = m_plugins.size()](IEsbMessage* answer) { m_answers.Note(answer, ordinal); });
        const int32_t sendId = m_biz->RegisterBiz(plugin.get());
        if (sendId == 0) {
            return Fail("RegisterBiz gave plug-in \"" + std::string(plugin->GetName()) + "\" no send ID");
        }
        m_plugins.push_back(std::move(plugin));
        m_sendIds.push_back(sendId);
    }
    return true;
}

bool CDemoHost::RunWorkload(RunFacts& facts) {
    CWorkload workload(
        *m_biz, m_services.Factory(),
        {m_options.asyncCount, m_options.syncCount, m_options.senders, m_options.syncTimeoutMs, m_sendIds, &m_answers});
    // The callback refers to the local workload. Settle, called through FinishWorkload, puts
    // another in its place before this function returns.
    m_progress.Show([this, &workload] {
        if (CStopSignal::Requested()) {
            return std::string("stopping (") + CStopSignal::Cause() + "): " + std::to_string(workload.Sent()) +
                   " sent, waiting for the sends in flight";
        }
        std::string line =
            "sending: " + std::to_string(workload.Sent()) + " of " + std::to_string(workload.Planned()) + " requests";
        if (const int64_t timedOut = workload.SyncTimedOut(); timedOut > 0) {
            line += ", " + std::to_string(timedOut) + " timed out";
        }
        return line + m_router->ProgressNote();
    });
    const auto begin = Clock::now();
    facts.tally = workload.Run();
    return FinishWorkload(begin, facts);
}

bool CDemoHost::RunPacedWorkload(const ServiceHooks& hooks, RunFacts& facts) {
    CWorkload sends(*m_biz, m_services.Factory(),
                    {0, 0, m_options.senders, m_options.syncTimeoutMs, m_sendIds, &m_answers, hooks.roundTrip});
    CPacedWorkload workload(sends, m_options.senders, m_options.rate, m_sendIds.size());
    m_progress.Show([&sends] { return "serving: " + std::to_string(sends.Sent()) + " requests sent"; });
    const auto begin = Clock::now();
    facts.tally = workload.Run(hooks.waitForStop);
    return FinishWorkload(begin, facts);
}

// The router settles first, since over NATS an answer may never come and a quiet period ends that
// wait. Settle then compares what was pushed with what the channel took, and the counters are read
// after both.
bool CDemoHost::FinishWorkload(Clock::time_point begin, RunFacts& facts) {
    facts.stoppedBy = CStopSignal::Cause();
    m_router->Settle(m_answers);
    if (!Settle()) {
        return false;
    }
    facts.elapsedSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Every answer the plug-ins received has been noted by now (Settle saw
    // each OnReceive return).
    facts.asyncAnswered = m_answers.Distinct();
    facts.asyncDuplicates = m_answers.Duplicates();
    facts.asyncForeign = m_answers.Foreign();
    TransferRow async;
    TransferCounters(facts.syncCounters, async);
    return true;
}

// Finished means three things in one pass: the router is idle, the channel took as many answers as
// were pushed, and the asynchronous ones were handed over. Otherwise only a standstill ends the
// wait, not the total time.
bool CDemoHost::Settle() {
    // Answers the workers took, and whether every asynchronous one taken
    // has also been handed over (OnReceive returned) or found no plug-in.
    const auto delivered = [this] {
        TransferRow sync;
        TransferRow async;
        TransferCounters(sync, async);
        // With 10 asynchronous answers entered, 9 delivered and 1 without a plug-in, 9 + 1 = 10
        // and none is still in a worker's hands.
        const bool asyncHandedOver = async.ansEnter == async.ansCanTransfer + async.ansCantTransfer;
        return std::pair{int64_t{sync.ansEnter} + async.ansEnter, asyncHandedOver};
    };
    m_progress.Show([this] {
        return "waiting for answers: " + std::to_string(m_router->AnswersPushed() - kRegistrationAnswers) +
               " pushed by the router";
    });
    // The router may hold an answer for the configured delay, so that is added: a delay of 10000
    // ms allows 20 s without movement.
    auto stallDeadline = Clock::now() + kStallGuard + std::chrono::milliseconds(m_options.delayMs);
    int64_t lastPushed = -1;
    int64_t lastTaken = -1;
    while (true) {
        // Idle is asked before the count is read. The other way round, a sixth answer pushed in
        // between would go unseen, and 5 taken of 5 pushed would end the wait too early.
        const bool routerIdle = m_router->Idle();
        const int64_t pushed = m_router->AnswersPushed() - kRegistrationAnswers;
        const auto [taken, asyncHandedOver] = delivered();
        if (routerIdle && taken == pushed && asyncHandedOver) {
            return true;
        }
        if (pushed != lastPushed || taken != lastTaken) {
            lastPushed = pushed;
            lastTaken = taken;
            stallDeadline = Clock::now() + kStallGuard + std::chrono::milliseconds(m_options.delayMs);
        } else if (Clock::now() > stallDeadline) {
            return Fail("the channel took " + std::to_string(taken) + " of the " + std::to_string(pushed) +
                        " answers the router pushed, and nothing moved for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStallGuard).count()) + " s");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The one place that calls DoFunction. It needs m_manager, so it may run only between Start and
// DestroyChannel; the channel's answer code is dropped unless result is given.
container::CMgrResponse CDemoHost::manage(int32_t function, int32_t* result) {
    container::CMgrRequest request(function);
    container::CMgrResponse response;
    const int32_t answer = m_manager->DoFunction(&request, &response);
    if (result != nullptr) {
        *result = answer;
    }
    return response;
}

void CDemoHost::TransferCounters(TransferRow& sync, TransferRow& async) {
    const container::CMgrResponse report = manage(kGetTransferInfo);
    // An unknown shape gives zeros, which Settle reads as nothing taken: unless nothing was pushed
    // either, it then fails after the stall time instead of finishing on wrong numbers.
    if (report.RowCount() <= kAsyncRow || report.Columns().size() != kTransferColumns) {
        sync = async = TransferRow{};
        return;
    }
    const auto row = [&](size_t r) {
        const auto at = [&](size_t column) { return report.At(r, column).intValue; };
        // Column 0 holds the row's name, so the six counters are columns 1 to 6, in the order of
        // TransferRow's fields.
        return TransferRow{at(1), at(2), at(3), at(4), at(5), at(6)};
    };
    sync = row(kSyncRow);
    async = row(kAsyncRow);
}

void CDemoHost::ReadTables() {
    m_progress.Show([] { return std::string("reading the management tables"); });
    // The switching functions run last, and in the order that leaves the
    // trace flags as configured, so that "GetConfig" shows the options.
    std::vector<int32_t> order;
    for (int32_t function = 0; function < kFunctionCount; ++function) {
        if (function != kStartFilter && function != kStopFilter) {
            order.push_back(function);
        }
    }
    // With tracing configured on, the calls run 0, 1, 2, 3, 6, 7, 5, 4, so that start comes last;
    // with it off, the last two change places.
    order.push_back(m_options.trace ? kStopFilter : kStartFilter);
    order.push_back(m_options.trace ? kStartFilter : kStopFilter);

    std::vector<ManagementTable>& tables = m_report.tables;
    for (int32_t function : order) {
        tables.push_back(CallFunction(function));
    }
    // After sorting, a table's position equals its function number, which the index kGetFuncList
    // on the next line depends on.
    std::sort(tables.begin(), tables.end(), [](const auto& a, const auto& b) { return a.function < b.function; });
    ReadFunctionNames(tables[kGetFuncList].response);
    for (ManagementTable& table : tables) {
        table.name = FunctionName(table.function);
    }
}

ManagementTable CDemoHost::CallFunction(int32_t function) {
    ManagementTable table{function, FunctionName(function), 0, {}};
    table.response = manage(function, &table.result);
    return table;
}

// Replaces all names. Rows whose number is not an integer from 0 to 7 are skipped, a list with
// fewer than 2 columns names nothing, and of two rows with the same number the later wins.
void CDemoHost::ReadFunctionNames(const container::CMgrResponse& list) {
    m_functionNames.assign(kFunctionCount, "");
    // Names as the channel lists them: number in column 0, name in column 1.
    for (size_t row = 0; list.Columns().size() >= 2 && row < list.RowCount(); ++row) {
        const container::CMgrResponse::Cell& number = list.At(row, 0);
        if (number.isInt && number.intValue >= 0 && number.intValue < kFunctionCount) {
            m_functionNames[number.intValue] = list.At(row, 1).Render();
        }
    }
}

std::string CDemoHost::FunctionName(int32_t function) const {
    // Range and emptiness are both checked, so this also works before the list was read, when the
    // vector is empty: 3 then gives "function 3".
    const bool listed =
        function >= 0 && static_cast<size_t>(function) < m_functionNames.size() && !m_functionNames[function].empty();
    return listed ? m_functionNames[function] : "function " + std::to_string(function);
}

bool CDemoHost::Stop(RunFacts& facts) {
    m_progress.Show(nullptr);  // the channel prints a notice per plug-in
    for (size_t i = 0; i < m_sendIds.size(); ++i) {
        if (!m_biz->UnregisterBiz(m_sendIds[i])) {
            return Fail("UnregisterBiz refused the send ID of plug-in \"" + std::string(m_plugins[i]->GetName()) +
                        "\"");
        }
    }
    m_progress.Show([] { return std::string("stopping the channel"); });
    DestroyChannel();
    m_progress.Show(nullptr);

    // The channel is gone by now, so it can no longer change these counts, and a message still
    // alive was left behind by the teardown.
    for (const container::CLogService::Record& record : m_services.Log().Records()) {
        ++facts.logRecords[record.code];
    }
    facts.traceRecords = static_cast<int64_t>(m_services.TraceWriter().Count());
    container::CMessageFactory& factory = m_services.Factory();
    facts.queuesCreated = factory.QueuesCreated();
    facts.queuesFreed = factory.QueuesFreed();
    facts.messagesAlive = m_services.Ledger().Live();
    m_router->Describe(facts);
    const std::string problems = m_services.Problems();
    if (!problems.empty()) {
        return Fail("after the channel was destroyed: " + problems);
    }
    return true;
}

// May be called again: a null m_channel makes it return, so the destructor can follow Stop. The
// order is stop event, router closed, channel released; the two other interface pointers came from
// the channel and are cleared with it.
void CDemoHost::DestroyChannel() {
    if (m_channel == nullptr) {
        return;
    }
    if (m_started) {
        m_manager->Notify(qv::kEventStop, 0, 0);
    }
    // No answer may be pushed into a channel that is gone.
    if (m_router != nullptr) {
        m_router->Close();
    }
    m_channel->Release();
    m_channel = nullptr;
    m_biz = nullptr;
    m_manager = nullptr;
    m_started = false;
}

}  // namespace qvdemo
