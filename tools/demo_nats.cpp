#include "tools/demo_nats.h"

#include <optional>

#include "container/nats_library.h"
#include "container/nats_router.h"

namespace qvdemo {

struct CDemoNats::SParts {
    container::CNatsLibrary library;
    std::optional<container::CNatsRouter> router;
};

bool CDemoNats::Built() {
    return true;
}

CDemoNats::CDemoNats() : m_parts(std::make_unique<SParts>()) {}

CDemoNats::~CDemoNats() = default;

bool CDemoNats::Start(const std::string& urls, container::CContainerServices& services, std::string& error) {
    container::CNatsRouter::SSettings settings;
    settings.connection.urls = urls;
    settings.connection.name = "qvdemo";
    // The first server given is the node's own; the rest are for failover.
    settings.connection.randomize = false;
    m_parts->router.emplace(m_parts->library, services.Factory(), services.Log(), settings);
    return m_parts->router->Start(error);
}

IRouter* CDemoNats::Router() {
    return &*m_parts->router;
}

int64_t CDemoNats::Accepted() const {
    return m_parts->router ? m_parts->router->Counts().accepted : 0;
}

int64_t CDemoNats::Settled() const {
    if (!m_parts->router) {
        return 0;
    }
    const container::SNatsRouterCounts counts = m_parts->router->Counts();
    return counts.answersPushed + counts.answersRefusedByChannel + counts.decodeFailures + counts.noResponders +
           counts.unknownChannel + counts.answersDropped;
}

int64_t CDemoNats::Pushed() const {
    return m_parts->router ? m_parts->router->Counts().answersPushed : 0;
}

void CDemoNats::Close() {
    if (m_parts->router) {
        m_parts->router->Close();
    }
}

std::vector<std::pair<std::string, int64_t>> CDemoNats::Counts() const {
    std::vector<std::pair<std::string, int64_t>> counts;
    if (m_parts->router) {
        container::VisitNatsCounts(m_parts->router->Counts(),
                                   [&](const char* name, int64_t value) { counts.emplace_back(name, value); });
    }
    return counts;
}

std::string CDemoNats::ConnectedUrl() const {
    return m_parts->router ? m_parts->router->ConnectedUrl() : "";
}

}  // namespace qvdemo
