// Credentials in URLs are masked wherever a URL stands in a text, and
// nothing else in the text changes.
#include "container/url_credentials.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
    const char* text;
    const char* shown;
};

TEST(UrlCredentials, EveryUserInfoIsMaskedAndTheRestKept) {
    const MaskCase cases[] = {
        {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
        {"nats://user:pw@host:4222", "nats://***@host:4222"},
        {"tls://token@host", "tls://***@host"},
        // A password may hold '@'; the host follows the last one.
        {"nats://user:p@ss@host:1", "nats://***@host:1"},
        {"nats://a:b@h1:1, nats://h2:2,tls://t@h3:3", "nats://***@h1:1, nats://h2:2,tls://***@h3:3"},
        // An '@' after the authority is no credential.
        {"nats://host:1/path@x", "nats://host:1/path@x"},
        {"cannot connect to 'nats://u:secret@h:1': refused", "cannot connect to 'nats://***@h:1': refused"},
        {"no URL here @ all", "no URL here @ all"},
        {"", ""},
    };
    for (const MaskCase& each : cases) {
        EXPECT_EQ(container::MaskUrlCredentials(each.text), each.shown) << each.text;
    }
}

}  // namespace
