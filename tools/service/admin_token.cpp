/*
 * Reads a bearer token from the first line of a file that its owner keeps private, and checks
 * Authorization values against it. Load runs its checks from the cheapest on, and each failed one
 * fills `error` and returns before m_token is touched, so a token loaded earlier stays in force.
 * Accepts depends on that field alone: while it is empty, nothing is accepted.
 */
#include "tools/service/admin_token.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace qvdemo {

namespace {

// Far more than a token takes; a larger file is no token file.
constexpr std::uintmax_t kMaxFileBytes = 4096;
// Must stay in lower case: StartsWithScheme lowers the header's characters but not these, so a
// capital here would never match.
constexpr std::string_view kScheme = "bearer ";
constexpr std::string_view kBlanks = " \t\r\n";

bool PrivateToOwner(std::filesystem::perms permissions) {
    using std::filesystem::perms;
    // Any single group or other bit is enough to fail: 0600 and 0400 pass, 0640 does not.
    return (permissions & (perms::group_all | perms::others_all)) == perms::none;
}

bool StartsWithScheme(std::string_view value) noexcept {
    if (value.size() < kScheme.size()) {
        return false;
    }
    for (size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CAdminToken::Load(const std::string& path, std::string& error) {
    std::error_code failure;
    const std::filesystem::file_status status = std::filesystem::status(path, failure);
    if (failure) {
        error = "cannot read the admin token file " + path + ": " + failure.message();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "the admin token file " + path + " is not a regular file";
        return false;
    }
    if (!PrivateToOwner(status.permissions())) {
        error = "the admin token file " + path +
                " may be read or written by its group or others; refused: make it private with chmod 600 " + path;
        return false;
    }
    if (std::filesystem::file_size(path, failure) > kMaxFileBytes || failure) {
        error = "the admin token file " + path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    std::string line;
    // An empty file fails here, because getline finds nothing to read; a blank first line gets
    // through and is caught by the search below.
    if (!file || !std::getline(file, line)) {
        error = "cannot read the admin token file " + path;
        return false;
    }
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        error = "the admin token file " + path + " holds no token on its first line";
        return false;
    }
    // With "  abc\r", first is 2 and the last non-blank is 4, so three characters are kept.
    // Without the trim, a file with CRLF line ends would leave its "\r" in the token.
    m_token = line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
    return true;
}

bool CAdminToken::Accepts(std::string_view authorization) const noexcept {
    // The empty check must come before the loop, which takes a remainder by m_token.size().
    if (m_token.empty() || !StartsWithScheme(authorization)) {
        return false;
    }
    const std::string_view presented = authorization.substr(kScheme.size());
    // Every presented byte is compared, against the token's byte at the same
    // place (cycled), so the time depends on the presented length only.
    unsigned difference = presented.size() == m_token.size() ? 0U : 1U;
    for (size_t i = 0; i < presented.size(); ++i) {
        difference |=
            static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(m_token[i % m_token.size()]);
    }
    // An empty presented value already differs in length from the non-empty token; the second test
    // states that rule outright.
    return difference == 0 && !presented.empty();
}

}  // namespace qvdemo
