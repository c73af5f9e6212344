// The --serve value, [HOST:]PORT: a port alone serves on the loopback
// address; a host (a name, an IPv4 address or a bracketed IPv6 one) must be
// given to serve anywhere else. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvdemo {

inline constexpr const char* kLoopbackHost = "127.0.0.1";

// Fills `host` and `port` (0 to 65535, 0 picking a free one); false, with
// the reason in `error`, when `text` is not such a value.
bool ParseServeAddress(const std::string& text, std::string& host, int32_t& port, std::string& error);

}  // namespace qvdemo
