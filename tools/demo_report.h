// DemoReport: everything one run of the demo host found out, gathered by
// CDemoHost and printed by RenderText or RenderJson: the library's
// descriptor, the options, the eight management tables and the summary.
//
// Plain values, filled on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/mgr_response.h"
#include "tools/demo_options.h"
#include "tools/workload.h"

namespace qvdemo {

struct LibraryInfo {
    std::string path;
    std::string serviceId;
    int32_t version = 0;
    std::string buildTime;
    std::vector<std::string> dependencies;
};

// One management function's answer, as DoFunction gave it.
struct ManagementTable {
    int32_t function;
    std::string name;  // from "mf_GetFuncList"
    int32_t result;
    container::CMgrResponse response;
};

// One row of "GetTransferInfo".
struct TransferRow {
    int32_t enter = 0;
    int32_t canTransfer = 0;
    int32_t cantTransfer = 0;
    int32_t ansEnter = 0;
    int32_t ansCanTransfer = 0;
    int32_t ansCantTransfer = 0;
};

// What the host measured and counted; Summarise derives the rest.
struct RunFacts {
    WorkloadTally tally;
    int64_t asyncAnswered = 0;              // sends whose own answer a plug-in received
    int64_t asyncDuplicates = 0;            // further answers for a send already answered
    int64_t asyncForeign = 0;               // answers the plug-ins received for no send of theirs
    TransferRow syncCounters;               // the channel's, once every answer was delivered
    double elapsedSeconds = 0;              // from the first send until every answer was in
    std::map<int32_t, int64_t> logRecords;  // by code
    int64_t traceRecords = 0;
    int64_t queuesCreated = 0;
    int64_t queuesFreed = 0;
    int64_t messagesAlive = 0;  // after teardown
    std::string stoppedBy;      // what ended the workload early (CStopSignal::Cause); empty when it ran whole
    // Over a transport (--router nats://…): its name, the server in use and
    // the router's counters by report name.
    std::string transport;
    std::string transportServer;
    std::vector<std::pair<std::string, int64_t>> transportCounts;
};

struct DemoSummary {
    RunFacts facts;
    double exchangesPerSecond = 0;          // answered exchanges of both kinds
    int64_t asyncLost = 0;                  // accepted, never answered; never negative
    int64_t syncLate = 0;                   // answers that came when nobody waited any more
    std::optional<int64_t> roundTripP50Us;  // none without an answered sync send
    std::optional<int64_t> roundTripP99Us;
};

struct DemoReport {
    DemoOptions options;
    LibraryInfo library;
    std::vector<ManagementTable> tables;  // by function number
    DemoSummary summary;
};

DemoSummary Summarise(RunFacts facts);

}  // namespace qvdemo
