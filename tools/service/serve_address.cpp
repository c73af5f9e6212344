/*
 * Splits the text at its last colon into host and port, strips the brackets of an IPv6 host, and
 * keeps the loopback host when there is no colon. On a refusal `host` and `port` may already have
 * changed.
 */
#include "tools/service/serve_address.h"

#include <charconv>

namespace qvdemo {

namespace {

constexpr int32_t kMaxPort = 65535;

bool ParsePort(const std::string& text, int32_t& port) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, port);
    // "80x" stops before the end and "70000" parses but exceeds the limit, so both fail;
    // from_chars takes no leading space or plus sign.
    return !text.empty() && failure == std::errc() && stop == end && port >= 0 && port <= kMaxPort;
}

}  // namespace

bool ParseServeAddress(const std::string& text, std::string& host, int32_t& port, std::string& error) {
    std::string portText = text;
    host = kLoopbackHost;
    // "[::1]:8080" splits into "[::1]" and "8080"; a bare "::1" gives the host ":", which is
    // refused below.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        // "[::1]:8080": the brackets only delimit an IPv6 address.
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        } else if (host.find(':') != std::string::npos) {
            error = "--serve " + text + ": an IPv6 address goes in brackets, as [::1]:PORT";
            return false;
        }
        if (host.empty()) {
            error = "--serve " + text + ": no host before the port";
            return false;
        }
    }
    if (!ParsePort(portText, port)) {
        error = "--serve " + text + ": the port must be a number from 0 to " + std::to_string(kMaxPort);
        return false;
    }
    return true;
}

}  // namespace qvdemo
