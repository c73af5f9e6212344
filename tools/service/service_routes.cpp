/*
 * Turns HTTP requests into calls on the running host and the results into JSON. The GET handlers
 * read state at the moment of the request and keep nothing between requests. POST /trace passes
 * three gates in order, a configured token, a matching header and a well-formed body, before it
 * switches anything, and then answers with the flags read back from the host. The handlers hold
 * the host and the token by reference.
 */
#include "tools/service/service_routes.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/channel_interfaces.h"
#include "tools/report_json.h"
#include "tools/service/http_error.h"

namespace qvdemo {

namespace {

using Json = nlohmann::json;

using http_status::kBadRequest;
using http_status::kFailed;
using http_status::kForbidden;
using http_status::kNotFound;
using http_status::kOk;
using http_status::kUnauthorized;
using http_status::kUnavailable;

constexpr const char* kConfigTable = "GetConfig";
constexpr const char* kInColumn = "is_infilter";
constexpr const char* kOutColumn = "is_outfilter";

HttpResponse JsonAnswer(int status, const Json& body) {
    return {status, "application/json", body.dump() + "\n", {}};
}

std::string StatusText(int32_t status) {
    switch (status) {
        case qv::STATUS_CREATED:
            return "the channel is created but not started";
        case qv::STATUS_STARTING:
            return "the channel is registering with the router";
        case qv::STATUS_STARTED:
            return "the channel is started but the router has not answered its registration";
        default:
            return "the channel's status is " + std::to_string(status);
    }
}

// The channel is asked before the router, so when both are down the reason given is the channel's.
HttpResponse Readiness(const IServiceHost& host) {
    const int32_t status = host.ChannelStatus();
    if (status != qv::STATUS_READY) {
        return JsonAnswer(kUnavailable, {{"ready", false}, {"reason", StatusText(status)}});
    }
    if (!host.RouterConnected()) {
        return JsonAnswer(kUnavailable, {{"ready", false}, {"reason", "the router is not connected to its server"}});
    }
    return JsonAnswer(kOk, {{"ready", true}});
}

// The switch asked for, or the reason the body asks for none.
std::optional<bool> TraceSwitch(const std::string& body, std::string& reason) {
    Json request;
    try {
        request = Json::parse(body);
    } catch (const Json::parse_error& error) {
        reason = std::string("malformed JSON: ") + error.what();
        return std::nullopt;
    }
    // Valid JSON such as [1] gets past the parser, so the shape is checked separately.
    if (!request.is_object()) {
        reason = "the body must be a JSON object {\"in\": true|false, \"out\": true|false}";
        return std::nullopt;
    }
    // Both keys are checked before any value is used: at() throws on a missing key and get<bool>()
    // on a value that is no boolean. {"in": 1, "out": 1} is refused here, as 1 is a number.
    for (const char* key : {"in", "out"}) {
        if (!request.contains(key) || !request.at(key).is_boolean()) {
            reason = std::string("\"") + key + "\" must be true or false";
            return std::nullopt;
        }
    }
    if (request.at("in") != request.at("out")) {
        reason = "this channel switches both trace points together: \"in\" and \"out\" must be equal";
        return std::nullopt;
    }
    return request.at("in").get<bool>();
}

// The trace flags as the configuration table shows them now.
Json TraceFlags(IServiceHost& host) {
    // Null means not known: a flag stays null when the table is absent, has no rows or lacks the
    // column, so that it is not mistaken for "off".
    Json flags = {{"in", nullptr}, {"out", nullptr}};
    const std::optional<ManagementTable> config = host.ReadOnlyTable(kConfigTable);
    if (!config || config->response.RowCount() == 0) {
        return flags;
    }
    const auto& columns = config->response.Columns();
    for (size_t column = 0; column < columns.size(); ++column) {
        // Row 0 is safe to read after the row count check above. The value is taken for each
        // column but used just for the two trace columns, where any non-zero number means on.
        const bool on = config->response.At(0, column).intValue != 0;
        if (columns[column].name == kInColumn) {
            flags["in"] = on;
        } else if (columns[column].name == kOutColumn) {
            flags["out"] = on;
        }
    }
    return flags;
}

HttpResponse Trace(IServiceHost& host, const CAdminToken& token, const HttpRequest& request) {
    // Without a configured token no header could succeed, hence 403 here and 401 below, where a
    // better header would help.
    if (!token.Configured()) {
        return JsonError(kForbidden, "no admin token is configured (qvdemo --admin-token-file): POST is forbidden");
    }
    if (!token.Accepts(request.Header("Authorization"))) {
        HttpResponse refusal = JsonError(kUnauthorized, "a valid \"Authorization: Bearer <token>\" header is needed");
        // HTTP requires a 401 answer to name the scheme it expects in this header.
        refusal.headers.emplace_back("WWW-Authenticate", "Bearer");
        return refusal;
    }
    std::string reason;
    // The body is parsed after the token check, so a caller without the token gets no answer about
    // its contents.
    const std::optional<bool> on = TraceSwitch(request.body, reason);
    if (!on) {
        return JsonError(kBadRequest, reason);
    }
    const ManagementTable answer = host.SwitchTrace(*on);
    if (answer.result != 0) {
        return JsonError(kFailed, answer.name + " answered " + std::to_string(answer.result));
    }
    // Reads the flags back instead of echoing the request, so the caller sees what the channel
    // reports after the switch.
    return JsonAnswer(kOk, TraceFlags(host));
}

HttpResponse OneTable(IServiceHost& host, const std::string& name) {
    const std::optional<ManagementTable> table = host.ReadOnlyTable(name);
    if (!table) {
        std::string names;
        // Listing the names runs all the read-only functions, a cost paid just when the name is
        // unknown.
        for (const ManagementTable& each : host.ReadOnlyTables()) {
            names += (names.empty() ? "" : ", ") + each.name;
        }
        return JsonError(kNotFound, "no table named \"" + name + "\"; the tables are " + names);
    }
    return {kOk, "application/json", RenderTableJson(*table), {}};
}

}  // namespace

void AddServiceRoutes(CHttpRoutes& routes, IServiceHost& host, const CAdminToken& token) {
    routes.Add("GET", "/healthz", [](const HttpRequest&) { return JsonAnswer(kOk, {{"status", "ok"}}); });
    routes.Add("GET", "/readyz", [&host](const HttpRequest&) { return Readiness(host); });
    routes.Add("GET", "/tables\\.json", [&host](const HttpRequest&) {
        return HttpResponse{kOk, "application/json", RenderTablesJson(host.ReadOnlyTables()), {}};
    });
    // The path is a pattern: the dot is escaped to match itself, and the group, which takes no
    // slash, becomes captures.at(0). /tables/GetConfig.json asks OneTable for "GetConfig".
    routes.Add("GET", "/tables/([^/]+)\\.json",
               [&host](const HttpRequest& request) { return OneTable(host, request.captures.at(0)); });
    // The token has to be captured by reference: the endpoint adds the routes in its constructor
    // and loads the token later, in Start, so a copy would stay unconfigured.
    routes.Add("POST", "/trace", [&host, &token](const HttpRequest& request) { return Trace(host, token, request); });
}

}  // namespace qvdemo
