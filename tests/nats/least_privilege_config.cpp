#include "tests/nats/least_privilege_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "container/nats/secure_random.h"

namespace qvtest {

namespace {

constexpr size_t kPasswordBytes = 18;

void Replace(std::string& text, const std::string& placeholder, const std::string& value) {
    const size_t at = text.find(placeholder);
    ASSERT_NE(at, std::string::npos) << placeholder;
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string RandomPassword() {
    uint8_t bytes[kPasswordBytes] = {};
    EXPECT_TRUE(container::FillSecureRandom(bytes, sizeof bytes));
    std::string password;
    container::AppendHex(bytes, sizeof bytes, password);
    return password;
}

std::string LeastPrivilegeConfig(const SPasswords& passwords) {
    std::ifstream file(QV_LEAST_PRIVILEGE_CONF);
    std::stringstream text;
    text << file.rdbuf();
    std::string config = text.str();
    Replace(config, "REPLACE-WITH-NODE-A-PASSWORD", passwords.nodeA);
    Replace(config, "REPLACE-WITH-NODE-B-PASSWORD", passwords.nodeB);
    Replace(config, "REPLACE-WITH-RESPONDER-PASSWORD", passwords.responder);
    const size_t usersEnd = config.rfind(']');
    EXPECT_NE(usersEnd, std::string::npos);
    config.insert(usersEnd, "  { user: sniffer, password: \"" + passwords.sniffer +
                                "\", permissions: { publish: { allow: [\"qv.requests\"] }, "
                                "subscribe: { allow: [\">\"] } } }\n"
                                "    { user: nobody, password: \"" +
                                passwords.nobody +
                                "\", permissions: { publish: { deny: [\">\"] }, subscribe: { deny: [\">\"] } } }\n  ");
    return config;
}

std::string UrlAs(const std::string& url, const std::string& user, const std::string& password) {
    const std::string scheme = "nats://";
    return scheme + user + ":" + password + "@" + url.substr(scheme.size());
}

}  // namespace qvtest
