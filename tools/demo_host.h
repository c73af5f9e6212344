// CDemoHost: does with the channel plug-in what a service container does,
// on the reference container: loads the library by path, creates the
// channel, injects the configuration and the services, initialises, starts
// and waits until the router's answer made it ready, registers business
// plug-ins, runs the workload, reads the eight management tables, then
// unregisters, stops and destroys the channel and checks that nothing leaked.
//
// Owns the library, the container's services, the router, the plug-ins and
// the channel; a failed step leaves them for the destructor, which stops and
// destroys whatever was made. One thread (the main thread) calls Run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/channel_library.h"
#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "tools/async_answers.h"
#include "tools/demo_options.h"
#include "tools/demo_report.h"
#include "tools/demo_router.h"
#include "tools/progress_line.h"

namespace qvdemo {

class CDemoHost {
public:
    CDemoHost(const DemoOptions& options, bool showProgress);
    ~CDemoHost();
    CDemoHost(const CDemoHost&) = delete;
    CDemoHost& operator=(const CDemoHost&) = delete;

    // Loads the library and describes it; false with Error() set when it
    // cannot be loaded or lacks an export.
    bool Load();
    // Everything after loading; false with Error() set when the channel failed.
    bool Run();

    const std::string& Error() const noexcept { return m_error; }
    // Complete after a successful Run; the descriptor alone after Load.
    const DemoReport& Report() const noexcept { return m_report; }

private:
    bool Fail(std::string error);
    bool Start();
    bool RegisterPlugins();
    bool RunWorkload(RunFacts& facts);
    // Waits until the channel has delivered every answer the router pushed.
    bool Settle();
    void ReadTables();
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
};

}  // namespace qvdemo
