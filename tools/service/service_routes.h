// The service endpoint's own routes on a running demo host:
//   GET  /healthz              200 while the process runs
//   GET  /readyz               200 while the channel is ready and the router
//                              connected; else 503 with the reason
//   GET  /tables.json          the tables that only read, as `qvdemo --json`
//                              prints its "tables"
//   GET  /tables/<name>.json   one of them
//   POST /trace                {"in": bool, "out": bool} switches tracing;
//                              needs the admin bearer token
// Other routes (metrics, history, the page) are added to the same table by
// their own code.
//
// The host and the token must outlive the routes; the handlers run on the
// server's threads.
#pragma once

#include "tools/service/admin_token.h"
#include "tools/service/http_routes.h"
#include "tools/service/service_host.h"

namespace qvdemo {

void AddServiceRoutes(CHttpRoutes& routes, IServiceHost& host, const CAdminToken& token);

}  // namespace qvdemo
