// Credentials in URLs, masked for showing, and URL schemes told apart: "nats://user:password@host" and
// "nats://token@host" are shown as "nats://***@host". Every URL or server
// list a part prints, logs or reports goes through MaskUrlCredentials, so no
// password or token written into a URL reaches an output.
//
// Plain functions of their argument; any thread.
#pragma once

#include <string>
#include <string_view>

namespace container {

// `text` with the user information of every "scheme://userinfo@" in it
// replaced by "***"; the rest unchanged. Works on a single URL, a
// comma-separated list, or a message that quotes URLs.
std::string MaskUrlCredentials(std::string_view text);

// Whether `url` starts with `scheme` ("nats://"), letter case aside: schemes
// are case-insensitive, "NATS://host" is a NATS URL.
bool HasUrlScheme(std::string_view url, std::string_view scheme) noexcept;

}  // namespace container
