/*
 * Runs the demo workload on a nearly full channel while side threads work beside it: one periodic
 * caller registers and unregisters a last plug-in, and a second, if asked for, reads the plug-in
 * table. The demo's `started` hook hands over the host and the channel and starts the callers;
 * `stopping` halts them. Hooks and callers share the registrar, the host pointer and the lowest
 * row count by reference. These are checked once the workload has returned, and only then do the
 * callers' durations join the demo's figures.
 */
#include "bench/scrape_workload.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>

#include "bench/demo_workload.h"
#include "bench/periodic_caller.h"
#include "container/recording_plugin.h"
#include "host/channel_interfaces.h"

namespace bench {

namespace {

// The table the service endpoint serves as /tables/GetBizsInfo.json.
constexpr const char* kPluginTable = "GetBizsInfo";
constexpr int32_t kScrapesPerSecond = 10;
// Converted to nanoseconds before dividing, since one whole second divided by 10 would truncate to
// 0; the result is 100,000,000 ns, or 100 ms.
constexpr auto kScrapePeriod = std::chrono::nanoseconds(std::chrono::seconds(1)) / kScrapesPerSecond;
constexpr auto kRegistrationPeriod = std::chrono::milliseconds(1);
// Room for the durations of a run of up to this long.
constexpr int64_t kExpectedSeconds = 30;
constexpr double kP50 = 0.50;
constexpr double kP99 = 0.99;
constexpr double kMax = 1.0;

// The registrar's plug-in, alone on the channel's last send ID: registered
// and unregistered by turns on the registrar's thread, by the measuring
// thread before and after.
class CRegistrar {
public:
    explicit CRegistrar(IBizChannel& biz) : m_biz(biz) { m_plugin.SetKeepRecords(false); }

    // An ID of 0 means not registered, so m_sendId is both the ID to give back and the state Turn
    // switches on.
    bool Register() {
        m_sendId = m_biz.RegisterBiz(&m_plugin);
        return m_sendId != 0;
    }
    // One registration call: unregisters when registered, registers when not.
    void Turn() {
        if (m_sendId != 0) {
            m_biz.UnregisterBiz(m_sendId);
            m_sendId = 0;
        } else if (!Register()) {
            // m_sendId stays 0 after a refusal, so the next turn tries to register again.
            ++m_refused;
        }
    }
    void Unregister() {
        if (m_sendId != 0) {
            m_biz.UnregisterBiz(m_sendId);
            m_sendId = 0;
        }
    }
    // After the registrar's thread was joined.
    int64_t Refused() const { return m_refused; }

private:
    IBizChannel& m_biz;
    container::CRecordingPlugin m_plugin{"registrar"};
    int32_t m_sendId = 0;
    int64_t m_refused = 0;
};

}  // namespace

Figures QvScrapedDemoWorkload(const std::string& libraryPath, const ScrapeShape& shape) {
    qvdemo::DemoOptions options;
    options.library = libraryPath;
    options.capacity = qv::kMaxSendIdCapacity;
    options.plugins = qv::kMaxSendIdCapacity - 1;
    options.asyncCount *= shape.workloads;
    options.syncCount *= shape.workloads;

    // Empty until the channel exists; the callers below hold it by reference, so they must not
    // start before `started` has filled it.
    std::optional<CRegistrar> registrar;
    qvdemo::IServiceHost* host = nullptr;
    // Begins at the count the demo registers and only falls, so the registrar's extra row has no
    // effect; a table that is not returned counts as 0 rows.
    std::size_t fewestRows = static_cast<std::size_t>(options.plugins);
    CPeriodicCaller registrations(
        kRegistrationPeriod, [&registrar] { registrar->Turn(); },
        static_cast<std::size_t>(kExpectedSeconds * (std::chrono::seconds(1) / kRegistrationPeriod)));
    CPeriodicCaller scrapes(
        kScrapePeriod,
        [&host, &fewestRows] {
            const std::optional<qvdemo::ManagementTable> table = host->ReadOnlyTable(kPluginTable);
            fewestRows = std::min(fewestRows, table ? table->response.RowCount() : 0);
        },
        static_cast<std::size_t>(kExpectedSeconds * kScrapesPerSecond));

    qvdemo::RunHooks hooks;
    hooks.started = [&](qvdemo::IServiceHost& served, IBizChannel& biz, std::string& error) {
        host = &served;
        registrar.emplace(biz);
        // Registered before the caller starts, so the caller's first turn unregisters.
        if (!registrar->Register()) {
            error = "the channel's last send ID could not be registered";
            return false;
        }
        registrations.Start();
        if (shape.scraped) {
            scrapes.Start();
        }
        return true;
    };
    hooks.stopping = [&] {
        // Both callers stop before the registrar's ID is given back, because m_sendId has no lock.
        scrapes.Stop();
        registrations.Stop();
        registrar->Unregister();
    };
    Figures figures = QvDemoWorkload(options, hooks);

    if (registrar->Refused() > 0) {
        throw std::runtime_error("the registrar's plug-in was refused its send ID while the workload ran");
    }
    // The registrar's own plug-in comes and goes; every other one is there.
    if (shape.scraped && fewestRows < static_cast<std::size_t>(options.plugins)) {
        throw std::runtime_error("a scrape of " + std::string(kPluginTable) + " showed " + std::to_string(fewestRows) +
                                 " plug-ins of " + std::to_string(options.plugins));
    }
    CLatencyRecorder& calls = registrations.Durations();
    figures.push_back({"registration p99 us", calls.Percentile(kP99)});
    figures.push_back({"registration max us", calls.Percentile(kMax)});
    if (shape.scraped) {
        CLatencyRecorder& reads = scrapes.Durations();
        figures.push_back({"scrape p50 us", reads.Percentile(kP50)});
        figures.push_back({"scrape max us", reads.Percentile(kMax)});
    }
    return figures;
}

}  // namespace bench
