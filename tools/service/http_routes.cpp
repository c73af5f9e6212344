/*
 * Matches a method and path against regular expressions in the order the routes were added. Find
 * returns the first route that fits both, or else gathers the methods of the routes that fit the
 * path alone, which tells a wrong method from an unknown path.
 */
#include "tools/service/http_routes.h"

#include <algorithm>
#include <utility>

namespace qvdemo {

namespace {

constexpr const char* kGet = "GET";
constexpr const char* kHead = "HEAD";

// Whether a route for `routeMethod` answers a request made with `method`.
bool Takes(const std::string& routeMethod, const std::string& method) {
    return routeMethod == method || (method == kHead && routeMethod == kGet);
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

}  // namespace

void CHttpRoutes::Add(std::string method, const std::string& pattern, HttpHandler handler) {
    // The pattern is compiled here, so a malformed one throws std::regex_error at registration.
    // Adding may also move the stored routes, which would leave the handler pointer of an earlier
    // Match dangling.
    m_routes.push_back({std::move(method), pattern, std::regex(pattern), std::move(handler)});
}

CHttpRoutes::Match CHttpRoutes::Find(const std::string& method, const std::string& path) const {
    Match match;
    std::vector<std::string> allowed;
    for (const Route& route : m_routes) {
        std::smatch groups;
        if (!std::regex_match(path, groups, route.compiled)) {
            continue;
        }
        if (Takes(route.method, method)) {
            match.outcome = Outcome::kFound;
            match.handler = &route.handler;
            // Group 0 is the whole path, so captures start at 1. A group that took no part gives
            // an empty string, which keeps the later positions unchanged.
            for (size_t group = 1; group < groups.size(); ++group) {
                match.captures.push_back(groups[group].str());
            }
            return match;
        }
        // The search goes on, as a later route may take this method on the same path. For PUT on a
        // path with GET and POST routes, the list ends as "GET, HEAD, POST".
        AddOnce(allowed, route.method);
        if (route.method == kGet) {
            AddOnce(allowed, kHead);
        }
    }
    if (!allowed.empty()) {
        match.outcome = Outcome::kWrongMethod;
        for (const std::string& name : allowed) {
            match.allowed += (match.allowed.empty() ? "" : ", ") + name;
        }
    }
    return match;
}

std::vector<std::string> CHttpRoutes::Methods() const {
    std::vector<std::string> methods;
    for (const Route& route : m_routes) {
        // Unlike the list in Find, a GET route does not add HEAD here.
        AddOnce(methods, route.method);
    }
    return methods;
}

}  // namespace qvdemo
