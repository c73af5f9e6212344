/*
 * Runs NATS servers and other programs in separate Linux network namespaces and disturbs the
 * network between them. A script, run as a child process, builds, cuts and heals the network; this
 * code hands it node names and a prefix that belongs to one lab. Up has to come first, then
 * programs are started, and after that faults are made and their effects watched. What a server
 * sees is read over HTTP from inside its own namespace, or from its log. The destructor stops the
 * programs before it takes the network down.
 */
#include "tests/netfaults/netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "container/nats/nats_server_process.h"

namespace qvtest {

namespace {

// Limits each single socket wait, not the whole request. It is cut to whole seconds where it is
// used, and zero would mean no limit, so keep it at one second or more.
constexpr auto kProbeTimeout = std::chrono::seconds(2);
constexpr auto kClusterLimit = std::chrono::seconds(20);
constexpr auto kKillWait = std::chrono::seconds(5);
constexpr size_t kReadChunk = 4096;

// A node's spec may carry more after a colon: "a:x" gives "a", and a spec without a colon is
// returned whole.
std::string NodeName(const std::string& spec) {
    return spec.substr(0, spec.find(':'));
}

// An HTTP GET from inside the namespace `netns` (its /run/netns file): the
// body, or "" when the server does not answer in time.
std::string GetInNamespace(const std::string& netns, const std::string& address, int port, const std::string& page) {
    std::string body;
    // setns moves just the calling thread, so the change ends with this thread and the caller has
    // nothing to switch back. The caller reads `body` after the join, so it needs no lock.
    std::thread visitor([&] {
        const int space = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (space < 0) {
            return;
        }
        // Only this short thread enters the namespace.
        const bool entered = setns(space, CLONE_NEWNET) == 0;
        close(space);
        // A socket belongs to the namespace its thread is in when it is created, so this must come
        // after setns. If entering failed, no socket is made, as it would probe the wrong network.
        const int socketFd = entered ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (socketFd < 0) {
            return;
        }
        timeval limit{std::chrono::duration_cast<std::chrono::seconds>(kProbeTimeout).count(), 0};
        setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // On Linux the send timeout also limits connect, so a node that has been cut off cannot
        // hold the probe for long.
        setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &server.sin_addr);
        std::string response;
        if (connect(socketFd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
            // With HTTP/1.0 the server closes the connection after its reply, and that close is
            // what ends the receive loop.
            const std::string request = "GET /" + page + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
            // MSG_NOSIGNAL turns a connection closed by the peer into an error result; otherwise
            // SIGPIPE could end the test program.
            if (send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char chunk[kReadChunk];
                ssize_t got = 0;
                while ((got = recv(socketFd, chunk, sizeof chunk, 0)) > 0) {
                    response.append(chunk, static_cast<size_t>(got));
                }
            }
        }
        close(socketFd);
        // The body starts after the blank line, four characters further on. The status line is not
        // looked at, and a reply without complete headers leaves the body empty.
        const size_t headersEnd = response.find("\r\n\r\n");
        if (headersEnd != std::string::npos) {
            body = response.substr(headersEnd + 4);
        }
    });
    visitor.join();
    return body;
}

}  // namespace

// Gives the reason the lab cannot run here, or "" when it can. The cheap checks come first, and
// the script is started once they have passed.
std::string CNetnsLab::Unavailable() {
    if (geteuid() != 0) {
        return "network fault tests need root (network namespaces and nftables); run them as root";
    }
    if (container::CNatsServerProcess::Program().empty()) {
        return "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    ChildProcess check = StartChild(QV_NETNS_LAB, {"check"});
    const DemoRun run = FinishChild(check);
    if (run.exitCode != 0) {
        return run.err.empty() ? "tools/netns-lab.sh check failed" : run.err;
    }
    return "";
}

// The full specs are kept for the script and the bare names for lookups. Both lists have the same
// order, which also fixes the addresses.
CNetnsLab::CNetnsLab(std::vector<std::string> nodes) : m_specs(std::move(nodes)) {
    static std::atomic<int> labs{0};
    // Short: the bridge's port names must fit in an interface name.
    m_prefix = "qvnf" + std::to_string(getpid()) + "-" + std::to_string(++labs);
    for (const std::string& spec : m_specs) {
        m_nodes.push_back(NodeName(spec));
    }
}

CNetnsLab::~CNetnsLab() {
    // Programs still running inside the namespaces are ended before the script removes the network
    // under them.
    for (auto& child : m_children) {
        Stop(*child, kKillWait);
    }
    if (m_up) {
        RunLab({"down", m_prefix, m_folder.Path()});
    }
}

// Waits for the script to end. On success `output` receives its standard output, on failure its
// standard error.
bool CNetnsLab::RunLab(const std::vector<std::string>& arguments, std::string* output) {
    ChildProcess child = StartChild(QV_NETNS_LAB, arguments);
    const DemoRun run = FinishChild(child);
    if (output != nullptr) {
        *output = run.exitCode == 0 ? run.out : run.err;
    }
    return run.exitCode == 0;
}

bool CNetnsLab::Up(std::string& error) {
    if (m_folder.Path().empty()) {
        error = "no temporary folder";
        return false;
    }
    std::vector<std::string> arguments{"up", m_prefix, m_folder.Path()};
    arguments.insert(arguments.end(), m_specs.begin(), m_specs.end());
    m_up = true;  // whatever was made goes in the destructor
    // `error` is filled on success too, with the script's normal output, so callers must go by the
    // returned value.
    return RunLab(arguments, &error);
}

// Has to match the name the script gives the node's namespace, since the HTTP probe opens
// /run/netns under this name.
std::string CNetnsLab::Namespace(const std::string& node) const {
    return m_prefix + "-" + node;
}

std::string CNetnsLab::Address(const std::string& node) const {
    for (size_t index = 0; index < m_nodes.size(); ++index) {
        if (m_nodes[index] == node) {
            return "10.77.0." + std::to_string(index + 1);
        }
    }
    return "";
}

std::string CNetnsLab::ClientUrl(const std::string& node) const {
    return "nats://" + Address(node) + ":" + std::to_string(kClientPort);
}

// Starts a server on each node and then waits for them together, because no server can have all
// its routes until the others are up.
bool CNetnsLab::StartCluster(const std::vector<std::string>& nodes, std::string& error) {
    for (const std::string& node : nodes) {
        std::ostringstream routes;
        for (const std::string& other : nodes) {
            if (other != node) {
                routes << (routes.tellp() > 0 ? ", " : "") << "nats://" << Address(other) << ":" << kClusterPort;
            }
        }
        // The short ping interval and low ping limit make a server notice a dead link within
        // seconds. The log's path must stay the one ClosedConnections reads.
        const std::string config = m_folder.Write(
            node + ".conf", "server_name: " + node + "\nlisten: " + Address(node) + ":" + std::to_string(kClientPort) +
                                "\nhttp: " + Address(node) + ":" + std::to_string(kMonitorPort) +
                                "\nping_interval: \"1s\"\nping_max: 2\nlog_file: \"" + m_folder.Path() + "/" + node +
                                ".log\"\ncluster {\n  name: qvlab\n  listen: " + Address(node) + ":" +
                                std::to_string(kClusterPort) + "\n  routes: [" + routes.str() + "]\n}\n");
        Run(node, container::CNatsServerProcess::Program(), {"-c", config});
    }
    // With three nodes, each server must report 2 routes. A server that does not answer yet gives
    // -1, which matches no count, so the wait goes on.
    const int others = static_cast<int>(nodes.size()) - 1;
    const bool meshed = WaitUntil(
        [&] {
            for (const std::string& node : nodes) {
                if (Routes(node) != others) {
                    return false;
                }
            }
            return true;
        },
        kClusterLimit);
    if (!meshed) {
        error = "the cluster's routes did not all come up; logs in " + m_folder.Path();
    }
    return meshed;
}

ChildProcess& CNetnsLab::Run(const std::string& node, const std::string& program,
                             const std::vector<std::string>& arguments) {
    // The script execs into ip, which execs into the program: the child's
    // process id is the program's.
    std::vector<std::string> words{"exec", m_prefix, node, program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Each child is held through its own pointer, so the reference returned here stays valid when
    // later calls make the vector grow.
    m_children.push_back(std::make_unique<ChildProcess>(StartChild(QV_NETNS_LAB, words)));
    return *m_children.back();
}

// Gives the program time to end by itself and then hands it to Stop, which ends it if it is still
// running and collects its output either way.
DemoRun CNetnsLab::Finish(ChildProcess& child, std::chrono::milliseconds limit) {
    WaitUntil([&] { return ChildEnded(child); }, limit);
    return Stop(child);
}

DemoRun CNetnsLab::Stop(ChildProcess& child, std::chrono::milliseconds limit) {
    // The process id must be above zero: kill with 0 or -1 would signal a whole group of processes
    // instead of one child.
    if (child.pid > 0 && !ChildEnded(child)) {
        kill(child.pid, SIGTERM);
        if (!WaitUntil([&] { return ChildEnded(child); }, limit)) {
            // Sent when SIGTERM had no effect within the limit, so that FinishChild does not wait
            // for a program that will not end.
            kill(child.pid, SIGKILL);
        }
    }
    return FinishChild(child);
}

bool CNetnsLab::Cut(const std::string& node) {
    return RunLab({"cut", m_prefix, node});
}

bool CNetnsLab::Cut(const std::string& node, const std::string& peer) {
    return RunLab({"cut", m_prefix, node, peer});
}

bool CNetnsLab::Lossy(const std::string& node, int percent) {
    return RunLab({"lossy", m_prefix, node, std::to_string(percent)});
}

bool CNetnsLab::Heal(const std::string& node) {
    return RunLab({"heal", m_prefix, node});
}

nlohmann::json CNetnsLab::Monitor(const std::string& node, const std::string& page) const {
    // Parsing is told not to throw. An empty or broken reply gives a discarded value, for which
    // is_object is false, so callers test that before reading any field.
    return nlohmann::json::parse(GetInNamespace(Namespace(node), Address(node), kMonitorPort, page), nullptr, false);
}

int CNetnsLab::Routes(const std::string& node) const {
    const nlohmann::json routes = Monitor(node, "routez");
    // -1 means the server gave no usable answer, which is different from 0, a server that answers
    // but has no routes.
    return routes.is_object() && routes.contains("num_routes") ? routes["num_routes"].get<int>() : -1;
}

int64_t CNetnsLab::MessagesFrom(const std::string& node, const std::string& name) const {
    const nlohmann::json connections = Monitor(node, "connz");
    if (!connections.is_object() || !connections.contains("connections")) {
        return -1;
    }
    for (const nlohmann::json& connection : connections["connections"]) {
        // The first connection with this name is taken, so a test should give its clients distinct
        // names. 0 means connected with nothing sent yet; -1 means not found or no answer.
        if (connection.value("name", "") == name) {
            return connection.value("in_msgs", int64_t{0});
        }
    }
    return -1;
}

bool CNetnsLab::RoutesCarry(const std::string& node, const std::string& subject) const {
    // Without subs=1 the server leaves the subscription lists out of its reply, and there would be
    // nothing to search.
    const nlohmann::json routes = Monitor(node, "routez?subs=1");
    if (!routes.is_object() || !routes.contains("routes")) {
        return false;
    }
    for (const nlohmann::json& route : routes["routes"]) {
        for (const nlohmann::json& interest : route.value("subscriptions_list", nlohmann::json::array())) {
            // This compares the beginning only: "qv.requests" also matches "qv.requests.more".
            if (interest.is_string() && interest.get<std::string>().rfind(subject, 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

std::string CNetnsLab::ClosedConnections(const std::string& node) const {
    // A log that does not exist reads as empty, so the result is then "".
    std::ifstream log(m_folder.Path() + "/" + node + ".log");
    std::string lines;
    std::string line;
    while (std::getline(log, line)) {
        // Each route is made twice at start-up, one of them closed at once.
        if (line.find("connection closed") != std::string::npos && line.find("Duplicate Route") == std::string::npos) {
            // Drops the first word, the process id in brackets that starts a server log line. A
            // line without a space is kept whole, because npos + 1 wraps to 0.
            lines += line.substr(line.find(' ') + 1) + "\n";
        }
    }
    return lines;
}

}  // namespace qvtest
