// ConfigModel: what a channel's initialisation must make of a given set of
// configuration texts, worked out independently of the channel's own
// reading code (the C library's strtoll does the decimal reading), so the
// configuration fuzz target can compare the two on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvfuzz {

// The texts a channel finds in its nodes; an empty optional is an absent
// attribute, key or node.
struct ConfigTexts {
    bool hasPub = false;
    bool hasAppInfo = false;
    bool hasPlugin = false;
    bool hasArgs = false;
    std::optional<std::string> appName, appId, serverName, serverId;
    std::optional<std::string> threadNum, maxWaiting, maxDelay, maxCapacity, isFilter;
};

struct ExpectedConfig {
    bool identityComplete;  // pub, AppInfo and all four attributes exist
    std::string serverKey;
    int32_t workerCount;
    int32_t maxWaiting;
    int32_t maxDelay;
    int32_t sendIdCapacity;
    int32_t filterFlag;
};

// A decimal text as the configuration reads it, with saturation at the
// 32-bit limits.
int32_t ModelDecimal(const std::string& text);

ExpectedConfig ModelConfig(const ConfigTexts& texts);

}  // namespace qvfuzz
