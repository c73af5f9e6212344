/*
 * Builds JSON values from the report's structures and turns them into text. Small builders each
 * render one part, and the three public functions put these parts together and pass them through
 * Dump, so a table looks the same alone as within the whole document. Members keep the order in
 * which they are written here, because the ordered variant of the JSON type is used. Nothing is
 * stored between calls, and server URLs are masked before they enter a value.
 */
#include "tools/report_json.h"

#include <nlohmann/json.hpp>

#include "container/url_credentials.h"

namespace qvdemo {

namespace {

using Json = nlohmann::ordered_json;
constexpr int kIndent = 2;

// A braced list whose elements are all pairs starting with a string becomes an object; the same
// holds for the other builders.
Json LibraryJson(const LibraryInfo& library) {
    return {{"path", library.path},
            {"service", library.serviceId},
            {"version", library.version},
            {"built", library.buildTime},
            {"dependencies", library.dependencies}};
}

// "router" holds the masked server URLs when some were given, otherwise the name of the router
// mode. The explicit std::string gives both branches of the choice one type.
Json OptionsJson(const DemoOptions& options) {
    return {{"workers", options.workers},
            {"capacity", options.capacity},
            {"trace", options.trace},
            {"plugins", options.plugins},
            {"async", options.asyncCount},
            {"sync", options.syncCount},
            {"timeout_ms", options.syncTimeoutMs},
            {"senders", options.senders},
            {"router", options.routerUrls.empty() ? std::string(RouterModeName(options.routerMode))
                                                  : container::MaskUrlCredentials(options.routerUrls)},
            {"drop", options.dropFraction},
            {"delay_ms", options.delayMs},
            {"seed", options.seed},
            {"allow_loss", options.allowLoss},
            {"serve", options.serve},
            {"rate", options.rate}};
}

// Parses the response's own JSON text and picks two members from it. Text that does not parse, or
// a missing "columns" or "rows", raises an exception that reaches the caller.
Json TableJson(const ManagementTable& table) {
    // The container's response renders itself; only the call's facts are added.
    const Json response = Json::parse(table.response.ToJson());
    return {{"function", table.function},
            {"result", table.result},
            {"columns", response.at("columns")},
            {"rows", response.at("rows")}};
}

Json TablesJson(const std::vector<ManagementTable>& tables) {
    // Starts as an object so that an empty list gives {} and not null. Should a name occur twice,
    // the later table replaces the earlier one.
    Json object = Json::object();
    for (const ManagementTable& table : tables) {
        object[table.name] = TableJson(table);
    }
    return object;
}

// A path or a name that is not UTF-8 must not cost the whole document.
std::string Dump(const Json& document) {
    // The library's default is to throw on invalid UTF-8; with `replace`, the bad bytes become
    // U+FFFD. The `false` leaves other non-ASCII characters unescaped.
    return document.dump(kIndent, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Null keeps "no value" distinct from a measured 0.
Json OptionalJson(const std::optional<int64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json SummaryJson(const DemoSummary& summary) {
    const RunFacts& facts = summary.facts;
    const WorkloadTally& tally = facts.tally;
    // JSON keys are strings, so the numeric codes are converted: code 7 counted 3 times becomes
    // "7": 3. No records give {}.
    Json logRecords = Json::object();
    for (const auto& [code, count] : facts.logRecords) {
        logRecords[std::to_string(code)] = count;
    }
    Json summaryJson = {
        // What ended the workload early, or null when it ran whole.
        {"stopped_by", facts.stoppedBy.empty() ? Json(nullptr) : Json(facts.stoppedBy)},
        {"unsent", tally.unsent},
        {"unanswered", summary.unanswered},
        {"elapsed_s", facts.elapsedSeconds},
        {"exchanges_per_s", summary.exchangesPerSecond},
        {"async",
         {{"sent", tally.asyncSent},
          {"accepted", tally.asyncAccepted},
          {"refused", tally.asyncRefused},
          {"answered", facts.asyncAnswered},
          {"lost", summary.asyncLost}}},
        // Apart from the sends' own answers above: what else the plug-ins got.
        {"async_other_answers", {{"duplicates", facts.asyncDuplicates}, {"foreign", facts.asyncForeign}}},
        {"sync",
         {{"sent", tally.syncSent},
          {"answered", tally.syncAnswered},
          {"refused", tally.syncRefused},
          {"timed_out", tally.syncTimedOut},
          {"no_responder", tally.syncNoResponder},
          {"late_answers", summary.syncLate}}},
        {"round_trip_us",
         {{"p50", OptionalJson(summary.roundTripP50Us)}, {"p99", OptionalJson(summary.roundTripP99Us)}}},
        {"log_records", logRecords},
        {"trace_records", facts.traceRecords},
        {"queues_created", facts.queuesCreated},
        {"queues_freed", facts.queuesFreed},
        {"messages_alive", facts.messagesAlive}};
    // Present only when the transport has counts, so scripts must allow for its absence. The
    // member is named after the transport itself and comes last, with the server ahead of the
    // counts.
    if (!facts.transportCounts.empty()) {
        Json transport = {{"server", container::MaskUrlCredentials(facts.transportServer)}};
        for (const auto& [name, value] : facts.transportCounts) {
            transport[name] = value;
        }
        summaryJson[facts.transport] = transport;
    }
    return summaryJson;
}

}  // namespace

// The order of these four members is their order in the output.
std::string RenderJson(const DemoReport& report) {
    const Json document = {{"library", LibraryJson(report.library)},
                           {"options", OptionsJson(report.options)},
                           {"tables", TablesJson(report.tables)},
                           {"summary", SummaryJson(report.summary)}};
    return Dump(document);
}

// Uses the builder that also makes the "tables" member of RenderJson, so the two cannot drift
// apart.
std::string RenderTablesJson(const std::vector<ManagementTable>& tables) {
    return Dump(TablesJson(tables));
}

std::string RenderTableJson(const ManagementTable& table) {
    return Dump(TableJson(table));
}

}  // namespace qvdemo
