#include "tests/nats/least_privilege_config.h"

#include <gtest/gtest.h>

#include <crypt.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "container/nats/secure_random.h"

namespace qvtest {

namespace {

constexpr size_t kPasswordBytes = 18;
// Low: the server checks a hash at every connection the tests make.
constexpr unsigned long kBcryptCost = 6;

// The bcrypt hash the server keeps in place of a password.
std::string PasswordHash(const std::string& password) {
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt{};
    if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, salt.data(), static_cast<int>(salt.size())) == nullptr) {
        ADD_FAILURE() << "no bcrypt salt";
        return {};
    }
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt.data(), &data);
    if (hash == nullptr || hash[0] != '$') {
        ADD_FAILURE() << "no bcrypt hash";
        return {};
    }
    return hash;
}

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
    Replace(config, "REPLACE-WITH-NODE-A-PASSWORD-HASH", PasswordHash(passwords.nodeA));
    Replace(config, "REPLACE-WITH-NODE-B-PASSWORD-HASH", PasswordHash(passwords.nodeB));
    Replace(config, "REPLACE-WITH-RESPONDER-PASSWORD-HASH", PasswordHash(passwords.responder));
    const size_t usersEnd = config.rfind(']');
    EXPECT_NE(usersEnd, std::string::npos);
    config.insert(usersEnd, "  { user: sniffer, password: \"" + PasswordHash(passwords.sniffer) +
                                "\", permissions: { publish: { allow: [\"qv.requests\"] }, "
                                "subscribe: { allow: [\">\"] } } }\n"
                                "    { user: nobody, password: \"" +
                                PasswordHash(passwords.nobody) +
                                "\", permissions: { publish: { deny: [\">\"] }, subscribe: { deny: [\">\"] } } }\n  ");
    for (const std::string* password :
         {&passwords.nodeA, &passwords.nodeB, &passwords.responder, &passwords.sniffer, &passwords.nobody}) {
        EXPECT_EQ(config.find(*password), std::string::npos) << "a password stored in the clear";
    }
    return config;
}

std::string UrlAs(const std::string& url, const std::string& user, const std::string& password) {
    const std::string scheme = "nats://";
    return scheme + user + ":" + password + "@" + url.substr(scheme.size());
}

}  // namespace qvtest
