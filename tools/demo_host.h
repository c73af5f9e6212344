// CDemoHost: does with the channel plug-in what a service container does,
// on the reference container: loads the library by path, creates the
// channel, injects the configuration and the services, initialises, starts
// and waits until the router's answer made it ready, registers business
// plug-ins, runs the workload, reads the eight management tables, then
// unregisters, stops and destroys the channel and checks that nothing leaked.
//
// In service mode (Serve) the workload is a paced one that runs until a stop
// is requested, while the service endpoint reads the host through
// IServiceHost. Run may be given hooks too (the benchmark's scraper reads
// the host the same way while the workload runs flat out).
//
// Owns the library, the container's services, the router, the plug-ins and
// the channel; a failed step leaves them for the destructor, which stops and
// destroys whatever was made. One thread (the main thread) calls Run or
// Serve; the IServiceHost operations may be called from any thread while
// the service runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/channel_library.h"
#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "host/channel_interfaces.h"
#include "tools/async_answers.h"
#include "tools/demo_options.h"
#include "tools/demo_report.h"
#include "tools/demo_router.h"
#include "tools/progress_line.h"
#include "tools/service/service_host.h"

namespace qvdemo {

// What the service mode does around the channel's service; see Serve.
struct ServiceHooks {
    // The channel is ready and the plug-ins are registered: start serving
    // (the host may be read through IServiceHost from now on). False, with
    // the reason in `error`, ends the run as a failure.
    std::function<bool(std::string& error)> started;
    // Waits until the deadline or a stop request; true once a stop has been
    // requested. Called from the workload's sender threads.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> waitForStop;
    // The workload has stopped: stop serving, before the channel is torn down.
    std::function<void()> stopping;
    // Told every answered synchronous round trip, on the sender's thread.
    std::function<void(std::chrono::nanoseconds)> roundTrip = {};
};

// What a caller does around Run's workload; either may be empty.
struct RunHooks {
    // The plug-ins are registered and the workload is about to start: the
    // host may be read through IServiceHost, and plug-ins of the caller's
    // own registered through `biz`, from now until `stopping` returns.
    // False, with the reason in `error`, ends the run as a failure.
    std::function<bool(IServiceHost& host, IBizChannel& biz, std::string& error)> started;
    // Every answer is in: stop what `started` began (and unregister its
    // plug-ins) before the tables are read and the channel is torn down.
    std::function<void()> stopping;
};

class CDemoHost final : public IServiceHost {
public:
    CDemoHost(const DemoOptions& options, bool showProgress);
    ~CDemoHost() override;
    CDemoHost(const CDemoHost&) = delete;
    CDemoHost& operator=(const CDemoHost&) = delete;

    // Loads the library and describes it; false with Error() set when it
    // cannot be loaded or lacks an export.
    bool Load();
    // Everything after loading; false with Error() set when the channel failed.
    bool Run(const RunHooks& hooks = {});
    // Service mode: as Run, with the paced workload of the options running
    // from `hooks.started` until a stop is requested, then `hooks.stopping`.
    bool Serve(const ServiceHooks& hooks);

    int32_t ChannelStatus() const override;
    bool RouterConnected() const override;
    std::vector<ManagementTable> ReadOnlyTables() override;
    std::optional<ManagementTable> ReadOnlyTable(const std::string& name) override;
    ManagementTable SwitchTrace(bool on) override;
    const container::CContainerServices& Services() const override { return m_services; }
    const IDemoRouter& Router() const override { return *m_router; }

    const std::string& Error() const noexcept { return m_error; }
    // Complete after a successful Run; the descriptor alone after Load.
    const DemoReport& Report() const noexcept { return m_report; }

private:
    bool Fail(std::string error);
    bool Start();
    bool RegisterPlugins();
    // Start and the plug-ins, then the function names that IServiceHost
    // reads tables by, then `started`.
    bool StartReadable(const std::function<bool(std::string& error)>& started);
    bool RunWorkload(RunFacts& facts);
    bool RunPacedWorkload(const ServiceHooks& hooks, RunFacts& facts);
    // After the senders stopped: waits for the answers and counts them.
    bool FinishWorkload(std::chrono::steady_clock::time_point begin, RunFacts& facts);
    // Waits until the channel has delivered every answer the router pushed.
    bool Settle();
    void ReadTables();
    // After the workload: reads the tables, tears down and sums up.
    bool FinishRun(RunFacts facts);
    // Calls one management function now, named as the function list names it.
    ManagementTable CallFunction(int32_t function);
    // Takes the names by function number from the function list's answer.
    void ReadFunctionNames(const container::CMgrResponse& list);
    // "function N" where the list names none.
    std::string FunctionName(int32_t function) const;
    bool Stop(RunFacts& facts);
    // Stops (once started) and destroys the channel, when there is one.
    void DestroyChannel();

    container::CMgrResponse manage(int32_t function, int32_t* result = nullptr);
    // Both rows of "GetTransferInfo"; zeros when its shape is not the known one.
    void TransferCounters(TransferRow& sync, TransferRow& async);
    template <typename Facet>
    Facet* Query(const char* id);

    const DemoOptions m_options;
    std::string m_error;
    DemoReport m_report;
    CProgressLine m_progress;

    // Declared in the order of their dependencies: the library outlives the
    // channel made from it, the services and the router outlive both.
    container::CChannelLibrary m_library;
    container::CContainerServices m_services;
    // Made in Start, as the --router value picks it.
    std::unique_ptr<IDemoRouter> m_router;
    // Before the plug-ins, which note their answers into it.
    CAsyncAnswers m_answers;
    std::vector<std::unique_ptr<container::CRecordingPlugin>> m_plugins;
    std::vector<int32_t> m_sendIds;
    IMessageService* m_channel = nullptr;
    IBizChannel* m_biz = nullptr;
    IManager* m_manager = nullptr;
    bool m_started = false;
    std::vector<std::string> m_functionNames;  // by number; "" where the list names none
};

}  // namespace qvdemo
