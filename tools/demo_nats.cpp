// The demo's router over NATS: the client library's process-wide state
// (once, for the demo) and a CNatsRouter on the container's factory and log.
#include "tools/demo_nats.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "container/nats/nats_library.h"
#include "container/nats/nats_router.h"
#include "tools/descriptors.h"

namespace qvdemo {

namespace {

using Clock = std::chrono::steady_clock;

// An answer may be lost on the way (a responder that failed it, a server
// that went down); when no send got its answer, and the router ended no
// exchange, for this long, the rest count as lost.
constexpr auto kQuiet = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(1);
constexpr double kMsPerSecond = 1000.0;

class CNatsDemoRouter final : public IDemoRouter {
public:
    CNatsDemoRouter(container::CContainerServices& services, const container::CNatsRouter::SSettings& settings)
        : m_router(m_library, services.Factory(), services.Log(), settings) {}

    bool Start(std::string& error) { return m_router.Start(error); }

    IRouter* Router() noexcept override { return &m_router; }
    void OnChannelReady() override {}
    void Settle(const CAsyncAnswers& answers) override;
    // Answers come straight from the client's thread: nothing is held here.
    bool Idle() const override { return true; }
    bool Connected() const override { return !m_router.ConnectedUrl().empty(); }
    int64_t AnswersPushed() const override { return m_router.Counts().answersPushed; }
    std::string ProgressNote() const override;
    void Close() override { m_router.Close(); }
    void Describe(RunFacts& facts) const override;

private:
    // Exchanges the router ended: answers pushed or refused by the channel,
    // no responder, error replies, expired. Each counts once per exchange,
    // so whatever else reaches the inbox cannot make them move for long.
    int64_t ExchangesEnded() const;

    container::CNatsLibrary m_library;
    container::CNatsRouter m_router;
};

void CNatsDemoRouter::Settle(const CAsyncAnswers& answers) {
    int64_t lastProgress = -1;
    auto quietDeadline = Clock::now();
    while (answers.Distinct() < answers.Accepted()) {
        const int64_t progress = answers.Distinct() + ExchangesEnded();
        if (progress != lastProgress) {
            lastProgress = progress;
            quietDeadline = Clock::now() + kQuiet;
        } else if (Clock::now() > quietDeadline) {
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

int64_t CNatsDemoRouter::ExchangesEnded() const {
    const container::SNatsRouterCounts counts = m_router.Counts();
    return counts.answersPushed + counts.answersRefusedByChannel + counts.noResponders + counts.errorReplies +
           counts.exchangesExpired;
}

std::string CNatsDemoRouter::ProgressNote() const {
    const container::SNatsRouterCounts counts = m_router.Counts();
    std::string note;
    if (counts.noResponders > 0) {
        note += ", " + std::to_string(counts.noResponders) + " no responder";
    }
    if (counts.errorReplies > 0) {
        note += ", " + std::to_string(counts.errorReplies) + " error replies";
    }
    return note;
}

void CNatsDemoRouter::Describe(RunFacts& facts) const {
    facts.transport = "nats";
    facts.transportServer = m_router.ConnectedUrl();
    facts.transportCounts.clear();
    container::VisitNatsCounts(
        m_router.Counts(), [&](const char* name, int64_t value) { facts.transportCounts.emplace_back(name, value); });
}

}  // namespace

bool NatsDemoRouterBuilt() {
    return true;
}

std::unique_ptr<IDemoRouter> MakeNatsDemoRouter(const DemoOptions& options, container::CContainerServices& services,
                                                std::string& error) {
    container::CNatsRouter::SSettings settings;
    settings.connection.urls = options.routerUrls;
    settings.connection.security = options.natsSecurity;
    settings.connection.name = "qvdemo";
    settings.nodeName = options.nodeName;
    // An answer after the sender stopped waiting is foreign: nobody waits.
    settings.syncAnswerDeadlineMs = options.syncTimeoutMs;
    // The first server given is the node's own; the rest are for failover.
    settings.connection.randomize = false;
    settings.connection.pingIntervalMs = options.pingIntervalMs;
    settings.connection.startWaitMs = static_cast<int32_t>(options.serverWaitSeconds * kMsPerSecond);
    settings.connection.onStartWait = [](const std::string& line) {
        // On a new line of its own when the progress line is showing.
        std::fprintf(stderr, "%sqvdemo: %s\n", fd::IsTerminal(fd::Of(stderr)) ? "\r\033[K" : "", line.c_str());
    };
    settings.keyFile = options.keyFile;
    auto router = std::make_unique<CNatsDemoRouter>(services, settings);
    if (!router->Start(error)) {
        return nullptr;
    }
    return router;
}

}  // namespace qvdemo
