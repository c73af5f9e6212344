/*
 * Renders the report as plain text for a reader at a terminal, in two parts: what is known once
 * the library is loaded, and the tables and summary after the run. Both parts are assembled from
 * labelled lines, with Format doing the printf work and Line aligning the labels. The functions
 * only read the report and return strings, so printing and flushing stay with the caller. Server
 * URLs pass through the credential mask before they are added.
 */
#include "tools/report_text.h"

#include <cstdarg>
#include <cstdio>

#include "container/url_credentials.h"

namespace qvdemo {

namespace {

constexpr const char* kTableIndent = "  ";
// Turns a fraction into a percentage for display.
constexpr double kPercent = 100.0;

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass writes nothing and returns the length, the second fills a string
// of exactly that size. For "ab" the length is 2 and the second pass may write 3 bytes, the last
// being the terminator that the string already has room for. A negative length, meaning a
// formatting error, gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up `args`, so the second needs a copy, made before that call. Each
    // list needs its own va_end.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// One summary line: a label column, then the text.
std::string Line(const char* label, const std::string& text) {
    // Pads the label to 14 characters, so "log" is followed by 11 blanks. A longer label is not
    // cut; it pushes its text to the right, and one of 14 or more leaves no gap.
    return Format("  %-14s%s\n", label, text.c_str());
}

// Puts the indent before each line and ends each with a line feed, whether or not the last one had
// it: "a\nb" and "a\nb\n" both give "  a\n  b\n". Empty input gives empty output.
std::string Indented(const std::string& table) {
    std::string text;
    size_t begin = 0;
    while (begin < table.size()) {
        const size_t end = table.find('\n', begin);
        const size_t stop = end == std::string::npos ? table.size() : end;
        text += kTableIndent + table.substr(begin, stop - begin) + "\n";
        // Steps over the line feed. Without one, this lands past the end of the table and finishes
        // the loop.
        begin = stop + 1;
    }
    return text;
}

// Writes a heading with function number and name for each table, then its indented text. A result
// other than 0 is added to the heading, and the table is still printed.
std::string Tables(const DemoReport& report) {
    std::string text;
    for (const ManagementTable& table : report.tables) {
        text += Format("\n[%d] %s", table.function, table.name.c_str());
        text += table.result == 0 ? "\n" : Format("  (DoFunction answered %d)\n", table.result);
        text += Indented(table.response.ToText());
    }
    return text;
}

// Lists the counts in ascending order of code, as the map holds them: {0: 5, 3: 2} gives "5 with
// code 0, 2 with code 3".
std::string LogText(const std::map<int32_t, int64_t>& records) {
    if (records.empty()) {
        return "no records";
    }
    std::string text;
    for (const auto& [code, count] : records) {
        text += Format("%s%lld with code %d", text.empty() ? "" : ", ", static_cast<long long>(count), code);
    }
    return text;
}

// A dash stands for no value, so that it is not read as a round trip of 0 us.
std::string RoundTrip(const std::optional<int64_t>& value) {
    return value ? Format("%lld us", static_cast<long long>(*value)) : std::string("-");
}

// Builds the block line by line in the order it is shown. The figures come ready from the report;
// apart from one sum and the percentage, nothing is calculated here.
std::string Summary(const DemoReport& report) {
    const DemoOptions& options = report.options;
    const DemoSummary& summary = report.summary;
    const RunFacts& facts = summary.facts;
    const WorkloadTally& tally = facts.tally;
    std::string text = "\nSummary\n";
    // In service mode the one rate applies to both kinds of request, so it appears twice;
    // otherwise the planned counts are shown.
    const std::string requests =
        options.serve ? Format("served %lld asynchronous and %lld synchronous requests a second",
                               static_cast<long long>(options.rate), static_cast<long long>(options.rate))
                      : Format("%lld asynchronous and %lld synchronous requests",
                               static_cast<long long>(options.asyncCount), static_cast<long long>(options.syncCount));
    text += Line("workload", Format("%s from %d senders; %d plug-ins, %d workers, %d send IDs", requests.c_str(),
                                    options.senders, options.plugins, options.workers, options.capacity));
    // An empty `stoppedBy` means different things in the two modes: in service mode the time given
    // by --run-for ran out, in a plain run the workload was sent whole and no line is needed.
    if (options.serve) {
        // A service has no plan to fall short of: it stops when told.
        text += Line("stopped", facts.stoppedBy.empty()
                                    ? Format("after --run-for %lld s", static_cast<long long>(options.runForSeconds))
                                    : "by " + facts.stoppedBy);
    } else if (!facts.stoppedBy.empty()) {
        text += Line("stopped", Format("by %s: %lld of the requests were not sent", facts.stoppedBy.c_str(),
                                       static_cast<long long>(tally.unsent)));
    }
    // Drop and delay are shown only for the built-in router modes; with server URLs the line names
    // the configured servers and the one connected to.
    if (options.routerUrls.empty()) {
        // %g leaves out needless zeros: a fraction of 0.25 shows as 25% and 0.005 as 0.5%.
        text += Line("router", Format("%s, drops %g%% unanswered, %d ms delay", RouterModeName(options.routerMode),
                                      options.dropFraction * kPercent, options.delayMs));
    } else {
        text += Line("router", facts.transport + ", " + container::MaskUrlCredentials(options.routerUrls) + ", on " +
                                   container::MaskUrlCredentials(facts.transportServer));
        std::string counts;
        for (const auto& [name, value] : facts.transportCounts) {
            counts += (counts.empty() ? "" : ", ") + name + " " + std::to_string(value);
        }
        // The transport's name serves as the label, so its counts line up with the other lines.
        text += Line(facts.transport.c_str(), counts);
    }
    // Adds the answered requests of both kinds. Duplicate and foreign answers are not part of this
    // sum.
    text += Line("throughput", Format("%lld exchanges answered in %.3f s: %.0f exchanges/s",
                                      static_cast<long long>(facts.asyncAnswered + tally.syncAnswered),
                                      facts.elapsedSeconds, summary.exchangesPerSecond));
    text += Line("asynchronous",
                 Format("%lld sent, %lld accepted, %lld refused; %lld answered, %lld lost; "
                        "%lld duplicate and %lld foreign answers apart",
                        static_cast<long long>(tally.asyncSent), static_cast<long long>(tally.asyncAccepted),
                        static_cast<long long>(tally.asyncRefused), static_cast<long long>(facts.asyncAnswered),
                        static_cast<long long>(summary.asyncLost), static_cast<long long>(facts.asyncDuplicates),
                        static_cast<long long>(facts.asyncForeign)));
    text += Line("synchronous",
                 Format("%lld sent, %lld answered, %lld refused, %lld timed out (%d ms), %lld without a "
                        "responder; %lld late answers released",
                        static_cast<long long>(tally.syncSent), static_cast<long long>(tally.syncAnswered),
                        static_cast<long long>(tally.syncRefused), static_cast<long long>(tally.syncTimedOut),
                        options.syncTimeoutMs, static_cast<long long>(tally.syncNoResponder),
                        static_cast<long long>(summary.syncLate)));
    // The percentiles cover synchronous requests only, which the closing note tells the reader.
    text += Line("round trip", "p50 " + RoundTrip(summary.roundTripP50Us) + ", p99 " +
                                   RoundTrip(summary.roundTripP99Us) + " (synchronous)");
    text += Line("log", LogText(facts.logRecords));
    text += Line("trace", Format("%s, %lld records written", options.trace ? "on" : "off",
                                 static_cast<long long>(facts.traceRecords)));
    // The two queue numbers are equal when all queues created were handed back; a difference shows
    // how many were not.
    text +=
        Line("teardown",
             Format("%lld of %lld queues handed back, %lld messages alive", static_cast<long long>(facts.queuesFreed),
                    static_cast<long long>(facts.queuesCreated), static_cast<long long>(facts.messagesAlive)));
    return text;
}

}  // namespace

// Reads only the library part of the report, so it can be called after loading and before the
// workload has produced any results.
std::string RenderLibraryText(const DemoReport& report) {
    const LibraryInfo& library = report.library;
    std::string dependencies;
    for (const std::string& id : library.dependencies) {
        dependencies += (dependencies.empty() ? "" : ", ") + id;
    }
    return Format("qvdemo: loaded %s\n", library.path.c_str()) +
           Line("descriptor", Format("service \"%s\", interface version %d, built %s", library.serviceId.c_str(),
                                     library.version, library.buildTime.c_str())) +
           Line("depends on", dependencies);
}

// Both parts begin with a line feed of their own, so a blank line separates them, and the summary
// is set off even when there are no tables.
std::string RenderResultsText(const DemoReport& report) {
    return Tables(report) + Summary(report);
}

}  // namespace qvdemo
