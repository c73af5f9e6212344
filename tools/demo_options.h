// DemoOptions: what the demo host runs, as the command line sets it, and the
// parser that fills it. The defaults make a small workload of a second or so
// that a new user can read; every field is checked before anything loads.
//
// Plain values, filled once on the main thread and only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "container/nats/nats_security_settings.h"
#include "container/router.h"

namespace qvdemo {

// How the channel's registration notices reach the person: converted to
// UTF-8 when standard output is a terminal whose locale is UTF-8 (kAuto),
// always (kUtf8), or never, as the code page 936 bytes the channel writes.
enum class NoticeText { kAuto, kUtf8, kRaw };

struct DemoOptions {
    int32_t workers = 4;          // "thread_num": worker threads and queues
    int32_t capacity = 1000;      // "max_capacity": send IDs per pool
    bool trace = false;           // "is_filter": both trace flags
    int32_t plugins = 2;          // business plug-ins registered
    int64_t asyncCount = 100000;  // asynchronous exchanges, over all senders
    int64_t syncCount = 40000;    // synchronous exchanges, over all senders
    int32_t syncTimeoutMs = 1000;
    int32_t senders = 4;  // threads sending at once
    container::RouterMode routerMode = container::RouterMode::kLoopback;
    double dropFraction = 0.0;              // of business requests, answered never
    int32_t delayMs = 0;                    // before the router pushes each answer
    int32_t pingIntervalMs = 120000;        // over NATS: the client's ping to its server
    double serverWaitSeconds = 5;           // over NATS: how long to wait at start for a server to listen
    uint64_t seed = 1;                      // of the drop decisions
    std::string routerUrls;                 // non-empty: requests go over NATS to responders
    std::string nodeName;                   // over NATS: the node's inbox, qv.inbox.<name>; "" for a random one
    container::SNatsSecurity natsSecurity;  // credentials and TLS for routerUrls; secrets never shown
    std::string keyFile;                    // non-empty: and carry the deployment key's code
    std::string library;                    // the plug-in library to load
    bool json = false;
    NoticeText notices = NoticeText::kAuto;
    bool allowLoss = false;  // exit 0 even when exchanges went unanswered
    // Service mode (--serve): the channel serves until stopped, with the
    // HTTP endpoint at this address and a paced workload instead of the
    // counts above.
    bool serve = false;
    std::string serveHost = "127.0.0.1";
    int32_t servePort = 0;       // 0: a free one
    int64_t rate = 100;          // exchanges a second of each kind; 0: none
    int64_t runForSeconds = 0;   // 0: until SIGINT or SIGTERM
    std::string adminTokenFile;  // "": no token, so every POST is forbidden
};

// The router modes a user may choose, by the name the command line takes.
const char* RouterModeName(container::RouterMode mode);

// Fills `options` from the command line. Empty when the demo should run;
// otherwise the exit code, after --help went to standard output (kExitOk) or
// a message naming the bad argument to standard error (kExitUsage).
// `defaultLibrary` is the library built beside the demo.
std::optional<int> ParseDemoOptions(int argc, char** argv, const std::string& defaultLibrary, DemoOptions& options);

}  // namespace qvdemo
