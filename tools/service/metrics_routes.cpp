/*
 * Joins the metrics to the host on one side and to HTTP on the other. MetricsSourcesOf wraps the
 * host in callbacks that read it anew at each call, so nothing is read while they are made.
 * AddMetricsRoutes registers handlers that build the metrics and the history per request, while
 * the page's files are looked up once, at registration.
 */
#include "tools/service/metrics_routes.h"

#include <string>
#include <utility>
#include <vector>

#include "tools/service/page_assets.h"

namespace qvdemo {

namespace {

using http_status::kOk;
// Each path must also be known to FindPageAsset, because the page handler dereferences what it
// returns without a check.
constexpr const char* kPagePaths[] = {"/", "/index.html", "/page.css", "/page.js"};

// Nothing a browser or a scraper keeps: each answer is of its moment.
const std::pair<std::string, std::string> kNoStore = {"Cache-Control", "no-store"};

}  // namespace

SMetricsSources MetricsSourcesOf(IServiceHost& host) {
    SMetricsSources sources;
    sources.readTable = [&host](const std::string& name) -> std::optional<container::CMgrResponse> {
        std::optional<ManagementTable> table = host.ReadOnlyTable(name);
        // No table and a table with a nonzero result look the same to the caller: no reading.
        if (!table || table->result != 0) {
            return std::nullopt;
        }
        return std::move(table->response);
    };
    sources.routerCounts = [&host] {
        // A transport names its counters; the loopback router only pushes answers.
        RunFacts facts;
        host.Router().Describe(facts);
        // The fallback applies only when Describe left the list empty, so a transport's own
        // counters are never mixed with this one.
        if (facts.transportCounts.empty()) {
            facts.transportCounts.emplace_back("answers_pushed", host.Router().AnswersPushed());
        }
        return std::move(facts.transportCounts);
    };
    sources.liveMessages = [&host] { return host.Services().Ledger().Live(); };
    return sources;
}

void AddMetricsRoutes(CHttpRoutes& routes, CServiceMetrics& metrics) {
    routes.Add("GET", "/metrics", [&metrics](const HttpRequest& request) {
        SMetricsBody body = metrics.Metrics(request.Header("Accept"));
        return HttpResponse{kOk, std::move(body.contentType), std::move(body.body), {kNoStore}};
    });
    routes.Add("GET", "/history\\.json", [&metrics](const HttpRequest&) {
        return HttpResponse{kOk, "application/json", metrics.HistoryJson() + "\n", {kNoStore}};
    });
    for (const char* path : kPagePaths) {
        const SPageAsset* asset = FindPageAsset(path);
        std::string pattern;
        for (const char c : std::string(path)) {
            // Routes are patterns, so a dot is escaped to match only itself: "/page.css" is
            // registered as "/page\.css".
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        }
        routes.Add("GET", pattern, [asset](const HttpRequest&) {
            return HttpResponse{kOk, std::string(asset->contentType), std::string(asset->body), {}};
        });
    }
}

}  // namespace qvdemo
