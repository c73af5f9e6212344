#include "fuzz/config_model.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "host/channel_interfaces.h"

namespace qvfuzz {

namespace {

constexpr int32_t kDefaultCapacity = 1000;
constexpr int32_t kLargestCapacity = qv::kMaxSendIdCapacity;
constexpr size_t kServerNameChars = 256;
constexpr size_t kServerIdChars = 4;
constexpr int kDecimalBase = 10;

// Applies `rule` to the key's number when the key is present.
template <typename Rule>
void Apply(const std::optional<std::string>& text, Rule rule) {
    if (text) {
        rule(ModelDecimal(*text));
    }
}

}  // namespace

int32_t ModelDecimal(const std::string& text) {
    // strtoll skips the same blanks in the C locale, takes one sign and
    // saturates at the 64-bit limits, which lie beyond the 32-bit ones.
    const long long value = std::strtoll(text.c_str(), nullptr, kDecimalBase);
    return static_cast<int32_t>(
        std::clamp<long long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

ExpectedConfig ModelConfig(const ConfigTexts& texts) {
    ExpectedConfig expected{false, "", 0, 0, 0, kDefaultCapacity, 0};
    if (!texts.hasPub || !texts.hasAppInfo) {
        return expected;
    }
    if (texts.serverName && texts.serverId) {
        expected.serverKey =
            texts.serverName->substr(0, kServerNameChars) + "#" + texts.serverId->substr(0, kServerIdChars);
    }
    expected.identityComplete = texts.appName && texts.appId && texts.serverName && texts.serverId;
    if (!expected.identityComplete) {
        return expected;
    }
    expected.workerCount = 1;
    if (texts.hasPlugin && texts.hasArgs) {
        Apply(texts.threadNum, [&](int32_t v) { expected.workerCount = std::max(v, 1); });
        Apply(texts.maxWaiting, [&](int32_t v) { expected.maxWaiting = std::max(v, 0); });
        Apply(texts.maxDelay, [&](int32_t v) { expected.maxDelay = std::max(v, 0); });
        Apply(texts.maxCapacity,
              [&](int32_t v) { expected.sendIdCapacity = v <= 0 ? kDefaultCapacity : std::min(v, kLargestCapacity); });
        Apply(texts.isFilter, [&](int32_t v) { expected.filterFlag = v != 0 ? 1 : 0; });
    }
    return expected;
}

}  // namespace qvfuzz
