// HttpRequest, HttpResponse and HttpHandler: what a route of the service
// endpoint sees and answers, in plain values, so that nothing outside the
// server (http_server.cpp, http_connection.cpp) sees the HTTP library.
//
// A request is filled by the server's worker thread that read it and handed
// to one handler on that thread; the handler answers a response by value.
#pragma once

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvdemo {

// A header name as HttpRequest keeps it: in lower case.
inline std::string LowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

struct HttpRequest {
    std::string method;  // "GET", "POST", …
    std::string path;    // without the query
    // The route pattern's groups, in order (e.g. the table name of /tables/<name>.json).
    std::vector<std::string> captures;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, or "" when absent; `name` in any case.
    std::string Header(std::string_view name) const {
        const auto found = headers.find(LowerCased(name));
        return found != headers.end() ? found->second : std::string();
    }
};

// The status codes the endpoint answers with.
namespace http_status {
constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kPayloadTooLarge = 413;
constexpr int kHeaderTooLarge = 431;
constexpr int kFailed = 500;
constexpr int kUnavailable = 503;
}  // namespace http_status

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

}  // namespace qvdemo
