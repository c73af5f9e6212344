#include "container/url_credentials.h"

#include <algorithm>

namespace container {

namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kMask = "***";
// Characters that end a URL's authority: the user information is only what
// comes before an '@' ahead of all of them.
constexpr std::string_view kAuthorityEnd = "/?#, \t\r\n\"'";

}  // namespace

std::string MaskUrlCredentials(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    size_t copied = 0;
    size_t scheme = text.find(kSchemeEnd);
    while (scheme != std::string_view::npos) {
        const size_t authority = scheme + kSchemeEnd.size();
        const size_t end = std::min(text.find_first_of(kAuthorityEnd, authority), text.size());
        // The last '@' of the authority: a password may itself hold one.
        const size_t at = text.substr(authority, end - authority).rfind('@');
        if (at != std::string_view::npos) {
            shown.append(text.substr(copied, authority - copied));
            shown.append(kMask);
            copied = authority + at;
        }
        scheme = text.find(kSchemeEnd, end);
    }
    shown.append(text.substr(copied));
    return shown;
}

bool HasUrlScheme(std::string_view url, std::string_view scheme) noexcept {
    if (url.size() < scheme.size()) {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(url[i]) != lower(scheme[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace container
