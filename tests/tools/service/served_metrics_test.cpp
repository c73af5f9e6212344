// The metrics endpoint and the live page of a running `qvdemo --serve 0`, as
// an operator's tools use them: both formats over HTTP, a real Prometheus
// server scraping every second, and a headless Chromium rendering the page
// during traffic (with a screenshot beside the test's output for a person).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/demo_process.h"
#include "tests/tools/served_demo.h"
#include "tests/tools/service/exposition_check.h"

namespace qvtest {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kOk = 200;
constexpr int kExitOk = 0;
constexpr auto kHangGuard = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr const char* kOpenMetrics = "application/openmetrics-text; version=1.0.0";
// Enough history for the charts to have points: a few seconds' worth.
constexpr size_t kHistoryPoints = 3;
// The page's own refresh runs on the browser's virtual clock for this long.
constexpr const char* kVirtualTimeBudgetMs = "5000";

// The program's full path on PATH, or none.
std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

// A loopback port nobody listens on just now; 0 when none could be had.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return bound ? ntohs(address.sin_port) : 0;
}

std::string MakeFolder(const std::string& name) {
    std::string folder = ::testing::TempDir() + name + "_" + std::to_string(getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Waits until `done` holds, trying again and again; false when the hang guard passed.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = Clock::now() + kHangGuard;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// A run of the service that ended as it should: stopped by SIGTERM, the ledger clean.
void ExpectCleanStop(CServedDemo& demo) {
    const DemoRun run = demo.Stop();
    EXPECT_EQ(run.exitCode, kExitOk) << run.err << run.out;
    EXPECT_NE(run.out.find("0 messages alive"), std::string::npos) << run.out;
}

TEST(ServedMetrics, BothFormatsOverHttpPassPromtoolAndNoCounterGoesDown) {
    CServedDemo demo({"--rate", "200"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    struct Format {
        const char* accept;
        const char* contentType;
    };
    for (const Format& format : {Format{"", "text/plain; version=0.0.4; charset=utf-8"},
                                 Format{kOpenMetrics, "application/openmetrics-text; version=1.0.0; charset=utf-8"}}) {
        SCOPED_TRACE(format.contentType);
        const auto scrape = [&demo, &format] {
            HttpHeaders headers;
            if (*format.accept != '\0') {
                headers.emplace_back("Accept", format.accept);
            }
            return demo.Client().Get("/metrics", headers);
        };
        const HttpResult first = scrape();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->status, kOk);
        EXPECT_EQ(first->Header("Content-Type"), format.contentType);
        const Exposition earlier = ParseExposition(first->body);
        // Traffic moves the counters between the two scrapes.
        std::string body;
        ASSERT_TRUE(Eventually([&] {
            const HttpResult second = scrape();
            body = second ? second->body : "";
            return second && ParseExposition(body).samples != earlier.samples;
        }));
        const Exposition later = ParseExposition(body);
        EXPECT_EQ(RepeatedSeries(later), std::vector<std::string>{});
        EXPECT_EQ(CountersThatWentDown(earlier, later), std::vector<std::string>{});
        if (!PromtoolMissing()) {
            const PromtoolVerdict verdict =
                *format.accept == '\0' ? PromtoolCheck(body) : PromtoolParseOpenMetrics(body);
            EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
        }
    }
    ExpectCleanStop(demo);
}

// Prometheus's answer to an instant query: the first series' value, if any.
std::optional<double> QueryValue(const CHttpClient& client, const std::string& query) {
    const HttpResult result = client.Get("/api/v1/query?query=" + QueryEscaped(query));
    if (!result || result->status != kOk) {
        return std::nullopt;
    }
    const Json answer = Json::parse(result->body, nullptr, false);
    const Json* series = answer.is_object() ? &answer["data"]["result"] : nullptr;
    if (series == nullptr || !series->is_array() || series->empty()) {
        return std::nullopt;
    }
    return std::stod(series->at(0).at("value").at(1).get<std::string>());
}

TEST(ServedMetrics, APrometheusServerScrapingEverySecondSeesTheTransfersRise) {
    const auto prometheus = FindProgram("prometheus");
    if (!prometheus) {
        GTEST_SKIP() << "prometheus not found: install Debian's package prometheus (tools/setup.sh test)";
    }
    CServedDemo demo({"--rate", "200"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();

    const std::string folder = MakeFolder("prometheus");
    const std::string config = folder + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                          << "scrape_configs:\n  - job_name: qvdemo\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << demo.Port() << "']\n";
    const int port = FreePort();
    ASSERT_GT(port, 0);
    ChildProcess server = StartChild(*prometheus, {"--config.file=" + config, "--storage.tsdb.path=" + folder + "/data",
                                                   "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    ASSERT_GT(server.pid, 0);
    CHttpClient client("127.0.0.1", port);

    std::optional<double> rate;
    const bool rose = Eventually([&] {
        rate = QueryValue(client, "sum(rate(qv_transfers_total[10s]))");
        return rate && *rate > 0;
    });
    EXPECT_TRUE(rose) << "last answer: " << (rate ? std::to_string(*rate) : "none");
    EXPECT_EQ(QueryValue(client, "up{job=\"qvdemo\"}"), std::optional<double>(1));
    // The histogram is there, with the round trips the workload timed.
    EXPECT_TRUE(Eventually([&] { return QueryValue(client, "qv_sync_round_trip_seconds_count").value_or(0) > 0; }));

    kill(server.pid, SIGTERM);
    const DemoRun stopped = FinishChild(server);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    std::filesystem::remove_all(folder);
    ExpectCleanStop(demo);
}

// Chromium's headless run of one page; its standard output.
DemoRun RunChromium(const std::string& chromium, const std::string& url, const std::vector<std::string>& what) {
    const std::string profile = MakeFolder("chromium-profile");
    std::vector<std::string> arguments = {"--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--disable-dev-shm-usage",
                                          "--user-data-dir=" + profile,
                                          std::string("--virtual-time-budget=") + kVirtualTimeBudgetMs};
    arguments.insert(arguments.end(), what.begin(), what.end());
    arguments.push_back(url);
    ChildProcess child = StartChild(chromium, arguments);
    DemoRun run = FinishChild(child);
    std::filesystem::remove_all(profile);
    return run;
}

// The rendered table of this name: its heading cells and its rows' cells.
struct RenderedTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};
std::optional<RenderedTable> FindRenderedTable(const std::string& dom, const std::string& name) {
    const size_t start = dom.find("<table data-table=\"" + name + "\"");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const std::string table = dom.substr(start, dom.find("</table>", start) - start);
    const std::regex row("<tr>(.*?)</tr>");
    const std::regex cell("<t([hd])[^>]*>(.*?)</t[hd]>");
    RenderedTable rendered;
    for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
        const std::string line = (*r)[1].str();
        std::vector<std::string> cells;
        bool heading = false;
        for (auto c = std::sregex_iterator(line.begin(), line.end(), cell); c != std::sregex_iterator(); ++c) {
            heading = (*c)[1].str() == "h";
            cells.push_back((*c)[2].str());
        }
        if (heading) {
            rendered.columns = cells;
        } else {
            rendered.rows.push_back(cells);
        }
    }
    return rendered;
}

std::string CellText(const Json& cell) {
    return cell.is_string() ? cell.get<std::string>() : cell.dump();
}

TEST(ServedPage, ChromiumRendersTheTablesAndChartsWithPoints) {
    const auto chromium = FindProgram("chromium");
    if (!chromium) {
        GTEST_SKIP() << "chromium not found: install Debian's package chromium (tools/setup.sh test)";
    }
    CServedDemo demo({"--rate", "200", "--plugins", "3"});
    ASSERT_GT(demo.Port(), 0) << demo.Startup();
    // A few seconds of history first, so that the charts have points to draw.
    ASSERT_TRUE(Eventually([&] { return demo.GetJson("/history.json")["points"].size() >= kHistoryPoints; }));
    const std::string url = "http://127.0.0.1:" + std::to_string(demo.Port()) + "/";

    const DemoRun page = RunChromium(*chromium, url, {"--dump-dom"});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    const std::string& dom = page.out;
    const Json tables = demo.GetJson("/tables.json");
    ASSERT_TRUE(tables.is_object() && !tables.empty());
    EXPECT_NE(dom.find("class=\"status ok\""), std::string::npos) << "the page read its endpoints";
    EXPECT_NE(dom.find("<span id=\"ready\" class=\"ready yes\">ready</span>"), std::string::npos);
    for (const auto& [name, table] : tables.items()) {
        SCOPED_TRACE(name);
        const std::optional<RenderedTable> rendered = FindRenderedTable(dom, name);
        ASSERT_TRUE(rendered.has_value()) << dom;
        std::vector<std::string> columns;
        for (const Json& column : table.at("columns")) {
            columns.push_back(column.at("name"));
        }
        EXPECT_EQ(rendered->columns, columns);
        ASSERT_EQ(rendered->rows.size(), table.at("rows").size());
        // Traffic moves the counters and the queues between the two reads;
        // the function list, the plug-ins and the configuration stay, and
        // every table's first column names its rows.
        const bool still = name == "mf_GetFuncList" || name == "GetBizsInfo" || name == "GetConfig";
        for (size_t r = 0; r < rendered->rows.size(); ++r) {
            const Json& row = table.at("rows").at(r);
            ASSERT_EQ(rendered->rows[r].size(), row.size());
            for (size_t c = 0; c < row.size(); ++c) {
                if (still || (c == 0 && name != "GetMsgsInQ")) {
                    EXPECT_EQ(rendered->rows[r][c], CellText(row.at(c))) << "row " << r << " column " << c;
                }
            }
        }
    }
    for (const char* chart : {"chart-rate", "chart-p99"}) {
        std::smatch points;
        ASSERT_TRUE(
            std::regex_search(dom, points, std::regex(std::string("id=\"") + chart + "\" data-points=\"([0-9]+)\"")))
            << chart;
        EXPECT_GE(std::stoul(points[1].str()), kHistoryPoints - 1) << chart;
    }
    EXPECT_NE(dom.find("<polyline class=\"series\" points=\""), std::string::npos);

    // The page as a person sees it, for the README and the reviewer.
    const std::string screenshot = std::string(QV_TEST_OUTPUT_DIR) + "/qvdemo-page.png";
    std::filesystem::remove(screenshot);
    const DemoRun shot = RunChromium(*chromium, url, {"--window-size=1280,1000", "--screenshot=" + screenshot});
    EXPECT_EQ(shot.exitCode, 0) << shot.err;
    EXPECT_GT(std::filesystem::exists(screenshot) ? std::filesystem::file_size(screenshot) : 0, 0u) << screenshot;
    std::cout << "screenshot: " << screenshot << "\n";
    ExpectCleanStop(demo);
}

}  // namespace
}  // namespace qvtest
