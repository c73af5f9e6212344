// The service endpoint's routes for watching the host, beside its own
// (service_routes.h):
//   GET /metrics        Prometheus text 0.0.4, or OpenMetrics 1.0 when the
//                       Accept header asks for it
//   GET /history.json   the last five minutes, one point a second
//   GET /, /index.html, /page.css, /page.js
//                       the live page, built into the binary
// and the sources the metrics read on a running host.
//
// The metrics object must outlive the routes; the handlers run on the
// server's threads. The host must outlive the sources.
#pragma once

#include "tools/service/http_routes.h"
#include "tools/service/metrics_collector.h"
#include "tools/service/metrics_service.h"
#include "tools/service/service_host.h"

namespace qvdemo {

// The tables through the host's read-only management calls, the router's
// counters, the ledger's live messages.
SMetricsSources MetricsSourcesOf(IServiceHost& host);

void AddMetricsRoutes(CHttpRoutes& routes, CServiceMetrics& metrics);

}  // namespace qvdemo
