// CAdminToken: the bearer token that POST requests of the service endpoint
// must present, read once from --admin-token-file. The file holds the token
// on its first line (surrounding blanks ignored) and must be a regular file
// that neither its group nor others may read or write; one that they may is
// refused. The token is compared in constant time and never appears in an
// error text, a log or an answer.
//
// Loaded on the main thread before the server starts, then only read, from
// any number of the server's threads.
#pragma once

#include <string>
#include <string_view>

namespace qvdemo {

class CAdminToken {
public:
    // No token: every admin request is forbidden.
    CAdminToken() = default;

    // Reads the token from `path`; false, with the reason in `error` (which
    // names the path, never the content), when it cannot be had.
    bool Load(const std::string& path, std::string& error);

    bool Configured() const noexcept { return !m_token.empty(); }
    // Whether an Authorization header's value is "Bearer <the token>"; the
    // time taken depends on the header's length only.
    bool Accepts(std::string_view authorization) const noexcept;

private:
    std::string m_token;
};

}  // namespace qvdemo
