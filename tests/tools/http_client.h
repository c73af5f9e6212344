// CHttpClient: the tests' HTTP client for a server on this machine (the
// served demo, a Prometheus server): one request per connection, sent with
// "Connection: close", its answer read whole, every step under a hang guard.
// Built on the same library as the server, Boost.Beast, but none of the
// server's code. Any number of threads may use clients at once; one client
// holds no connection between its requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvtest {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
    int status = 0;
    std::string body;
    HttpHeaders headers;

    // The first header of that name (in any case), or "" when absent.
    std::string Header(std::string_view name) const;
};

// An answer, or the reason there is none.
class HttpResult {
public:
    static HttpResult Answered(HttpAnswer answer);
    static HttpResult Failed(std::string reason);

    explicit operator bool() const { return m_answer.has_value(); }
    const HttpAnswer* operator->() const { return &*m_answer; }
    const std::string& Error() const { return m_error; }

private:
    std::optional<HttpAnswer> m_answer;
    std::string m_error;
};

class CHttpClient {
public:
    // `host` is an IP address.
    CHttpClient(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

    HttpResult Get(const std::string& target, const HttpHeaders& headers = {}) const;
    HttpResult Send(const std::string& method, const std::string& target, const std::string& body,
                    const HttpHeaders& headers) const;

private:
    std::string m_host;
    int m_port;
};

// `text` escaped for a URL's query ("a b" -> "a%20b").
std::string QueryEscaped(std::string_view text);

}  // namespace qvtest
