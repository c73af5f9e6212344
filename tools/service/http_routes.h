// CHttpRoutes: the service endpoint's route table. Each route is a method,
// a path pattern and a handler; the server asks Find for every request, so
// that an unknown path answers 404 and a known path asked with another
// method 405 (with the methods it takes) before any body is read.
//
// Adding a route: `routes.Add("GET", "/tables/([A-Za-z_]+)\\.json", handler)`.
// The pattern is an ECMAScript regular expression the whole path must match;
// its groups reach the handler as HttpRequest::captures.
//
// Filled on one thread before the server starts, then only read, from any
// number of the server's threads at once.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "tools/service/http_types.h"

namespace qvdemo {

class CHttpRoutes {
public:
    enum class Outcome { kFound, kWrongMethod, kUnknownPath };
    struct Match {
        Outcome outcome = Outcome::kUnknownPath;
        const HttpHandler* handler = nullptr;  // with kFound
        std::vector<std::string> captures;     // with kFound
        std::string allowed;                   // with kWrongMethod: "GET, HEAD" (the Allow header)
    };

    // A later route for the same method and path never wins: the first added matches.
    void Add(std::string method, const std::string& pattern, HttpHandler handler);

    // HEAD is taken wherever GET is.
    Match Find(const std::string& method, const std::string& path) const;
    // Every method some route takes, each once.
    std::vector<std::string> Methods() const;

private:
    struct Route {
        std::string method;
        std::string pattern;
        std::regex compiled;
        HttpHandler handler;
    };
    std::vector<Route> m_routes;
};

}  // namespace qvdemo
