// CNetnsLab: a private network of machines for one test, made and removed
// by tools/netns-lab.sh under names of this run's own: one network namespace
// per node on one bridge, a nats-server cluster node in some of them, and the
// programs a case runs in the others. Faults are nftables rules in a node's
// namespace; a node named "NAME:DELAY" is joined through a delaying wire.
// Everything it starts it stops by process id when it goes, and the
// namespaces go with it, also when a case fails.
//
// Used by the test's thread. A look at a server's monitoring pages runs on a
// short thread of its own that enters the server's namespace, so this
// process itself never leaves its own network.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/tools/demo_process.h"

namespace qvtest {

class CNetnsLab {
public:
    static constexpr int kClientPort = 4222;
    static constexpr int kClusterPort = 6222;
    static constexpr int kMonitorPort = 8222;

    // Why the lab cannot run on this machine (not root, a tool missing), ""
    // when it can.
    static std::string Unavailable();

    // The nodes in order, each "NAME" or "NAME:DELAY" (DELAY ms each way,
    // "50+5" for 45 to 55); nothing is made before Up.
    explicit CNetnsLab(std::vector<std::string> nodes);
    ~CNetnsLab();
    CNetnsLab(const CNetnsLab&) = delete;
    CNetnsLab& operator=(const CNetnsLab&) = delete;

    // Makes the namespaces and links; false with the reason.
    bool Up(std::string& error);
    std::string Address(const std::string& node) const;
    std::string ClientUrl(const std::string& node) const;

    // A nats-server in each of `nodes`, routed to each other, pinging its
    // clients and routes every second; true once every route is up.
    bool StartCluster(const std::vector<std::string>& nodes, std::string& error);

    // Starts `program` in `node`'s namespace; the child stays the lab's.
    ChildProcess& Run(const std::string& node, const std::string& program, const std::vector<std::string>& arguments);
    // Signals the child to stop and waits for it, killing it when it is not
    // gone within `limit`; its code and streams (empty the second time).
    DemoRun Stop(ChildProcess& child, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits up to `limit` for the child to end by itself, then as Stop.
    DemoRun Finish(ChildProcess& child, std::chrono::milliseconds limit);

    // Faults on `node`'s link: every packet dropped, only those to and from
    // `peer`, or `percent` of them; Heal removes them. False when the rules
    // could not be set.
    bool Cut(const std::string& node);
    bool Cut(const std::string& node, const std::string& peer);
    bool Lossy(const std::string& node, int percent);
    bool Heal(const std::string& node);

    // A monitoring page ("routez", "connz?subs=1") of `node`'s server;
    // discarded JSON when it does not answer.
    nlohmann::json Monitor(const std::string& node, const std::string& page) const;
    // The server's route count; -1 when it does not answer.
    int Routes(const std::string& node) const;
    // Messages that the client named `name` has published to `node`'s
    // server; -1 when no such client is connected there.
    int64_t MessagesFrom(const std::string& node, const std::string& name) const;
    // Whether the routes of `node`'s server carry interest in `subject`.
    bool RoutesCarry(const std::string& node, const std::string& subject) const;
    // The lines of `node`'s server log that tell a connection or route
    // closed, and why.
    std::string ClosedConnections(const std::string& node) const;

private:
    std::string Namespace(const std::string& node) const;
    bool RunLab(const std::vector<std::string>& arguments, std::string* output = nullptr);

    std::vector<std::string> m_nodes;  // names, without their delay
    std::vector<std::string> m_specs;
    std::string m_prefix;
    CTempFolder m_folder;
    bool m_up = false;
    std::vector<std::unique_ptr<ChildProcess>> m_children;
};

// Polls `condition` every few milliseconds until it holds or `limit` has
// passed (a hang guard); whether it held.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
    constexpr auto kPoll = std::chrono::milliseconds(20);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace qvtest
