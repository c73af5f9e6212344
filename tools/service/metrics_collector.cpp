/*
 * Gathers the metrics snapshot from the channel's management tables and the host's callbacks. A
 * reading wraps a table's answer in a CTable, finds cells by column name, and passes the
 * cumulative columns through m_totals under a string key, while gauges are copied as they stand.
 * Collect and ReadExchanges advance the same transfer totals through ReadTransfers, so both hold
 * m_lock while they read.
 */
#include "tools/service/metrics_collector.h"

#include <optional>
#include <utility>

#include "tools/service/metrics_resident_memory.h"

namespace qvdemo {

namespace {

constexpr char kGetMsgsInQ[] = "GetMsgsInQ";
constexpr char kGetBizsInfo[] = "GetBizsInfo";
constexpr char kGetSendIDInfo[] = "GetSendIDInfo";
constexpr char kGetConfig[] = "GetConfig";
constexpr char kGetTransferInfo[] = "GetTransferInfo";

// The row names of "GetSendIDInfo" and "GetTransferInfo", and their labels.
constexpr std::pair<const char*, const char*> kKinds[] = {{"SYNSend", "sync"}, {"ASYSend", "async"}};
constexpr const char* kTransferCounters[] = {"enter",     "can_transfer",     "cant_transfer",
                                             "ans_enter", "ans_can_transfer", "ans_cant_transfer"};

// A management function's answer, read by column name so that a table of
// another shape gives no values rather than wrong ones.
class CTable {
public:
    // Without an answer m_response stays default-constructed. readTable is called untested, unlike
    // the optional sources, so it must be set: an empty std::function throws.
    CTable(const SMetricsSources& sources, const char* name) {
        if (auto response = sources.readTable(name)) {
            m_response = std::move(*response);
        }
    }

    size_t Rows() const noexcept { return m_response.RowCount(); }
    std::optional<size_t> Column(const char* name) const {
        const auto& columns = m_response.Columns();
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == name) {
                return i;
            }
        }
        return std::nullopt;
    }
    // The integer in this row and column; 0 when the column is missing.
    int32_t Int(size_t row, const char* column) const {
        // Only the column is checked here. The caller keeps `row` below Rows(), by its loop or,
        // for the config table, by a test first.
        const auto index = Column(column);
        return index ? m_response.At(row, *index).intValue : 0;
    }
    std::string Text(size_t row, const char* column) const {
        // A missing column gives empty text, which KindLabel matches to no kind, so its callers
        // skip the row.
        const auto index = Column(column);
        return index ? m_response.At(row, *index).Render() : std::string();
    }

private:
    container::CMgrResponse m_response;
};

const char* KindLabel(const std::string& rowName) {
    for (const auto& [name, label] : kKinds) {
        if (rowName == name) {
            return label;
        }
    }
    // Callers test for null to pass over rows of other names. A label found is a string literal,
    // so the pointer stays valid.
    return nullptr;
}

}  // namespace

CMetricsCollector::CMetricsCollector(SMetricsSources sources) : m_sources(std::move(sources)) {}

// Takes no lock itself: both callers hold m_lock, and a std::mutex must not be locked twice by one
// thread.
std::vector<STransferTotal> CMetricsCollector::ReadTransfers() {
    std::vector<STransferTotal> transfers;
    const CTable table(m_sources, kGetTransferInfo);
    for (size_t row = 0; row < table.Rows(); ++row) {
        const char* kind = KindLabel(table.Text(row, "send_name"));
        if (kind == nullptr) {
            continue;
        }
        for (const char* counter : kTransferCounters) {
            // Row "SYNSend", column "enter" gives "transfer/sync/enter". The prefix keeps these
            // keys apart from the "queue/" and "router/" ones in the same m_totals.
            const std::string key = std::string("transfer/") + kind + "/" + counter;
            transfers.push_back({kind, counter, m_totals.Advance32(key, table.Int(row, counter))});
        }
    }
    return transfers;
}

SMetricsSnapshot CMetricsCollector::Collect() {
    SMetricsSnapshot snapshot;
    snapshot.startTimeSeconds = m_sources.startTimeSeconds;
    snapshot.residentBytes = ResidentMemoryBytes();
    // Taken before the first table is read, not just around the totals: otherwise one thread could
    // advance a total with a value older than the one another thread had already passed in.
    std::lock_guard<std::mutex> hold(m_lock);

    const CTable queues(m_sources, kGetMsgsInQ);
    for (size_t row = 0; row < queues.Rows(); ++row) {
        // A queue is known only by its row, so row 0 advances "queue/0"; the totals rely on the
        // table keeping its row order.
        snapshot.queues.push_back({queues.Int(row, "MsgInQ"), queues.Int(row, "MaxMsgInQ"),
                                   m_totals.Advance32("queue/" + std::to_string(row), queues.Int(row, "DealedMsgs"))});
    }
    snapshot.plugins = static_cast<int64_t>(CTable(m_sources, kGetBizsInfo).Rows());
    const CTable pools(m_sources, kGetSendIDInfo);
    for (size_t row = 0; row < pools.Rows(); ++row) {
        if (const char* pool = KindLabel(pools.Text(row, "sendid_name")); pool != nullptr) {
            snapshot.pools.push_back({pool, pools.Int(row, "sendid_capacity"), pools.Int(row, "sendid_free")});
        }
    }
    const CTable config(m_sources, kGetConfig);
    // Only the first row counts. Without one, the worker count and trace flags keep the snapshot's
    // defaults.
    if (config.Rows() > 0) {
        snapshot.workers = config.Int(0, "thread_num");
        snapshot.traceIn = config.Int(0, "is_infilter") != 0;
        snapshot.traceOut = config.Int(0, "is_outfilter") != 0;
    }
    snapshot.transfers = ReadTransfers();

    if (m_sources.routerCounts) {
        for (const auto& [name, value] : m_sources.routerCounts()) {
            snapshot.routerTotals.emplace_back(name, m_totals.Advance64("router/" + name, value));
        }
    }
    snapshot.liveMessages = m_sources.liveMessages ? m_sources.liveMessages() : 0;
    if (m_sources.roundTrips != nullptr) {
        snapshot.roundTrips = m_sources.roundTrips->Snapshot();
    }
    return snapshot;
}

SExchangeReading CMetricsCollector::ReadExchanges() {
    SExchangeReading reading;
    std::lock_guard<std::mutex> hold(m_lock);
    // Advances the same totals as Collect, so the history and the metrics count from one series.
    reading.exchangesAnswered = ExchangesAnswered(ReadTransfers());
    if (m_sources.roundTrips != nullptr) {
        reading.roundTrips = m_sources.roundTrips->Snapshot();
    }
    return reading;
}

}  // namespace qvdemo
