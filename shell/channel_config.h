// Reading the channel's configuration nodes: the application and server
// identity of "pub"/"AppInfo" and the channel's own settings of
// "plugin"/"args". Pure functions of the nodes; no allocation.
#pragma once

#include <cstdint>

#include "host/services.h"
#include "core/text_buffer.h"

namespace qv {

inline constexpr int32_t kDefaultSendIdCapacity = 1000;

// Settings read from "args". Absent keys keep the values given on entry.
struct ChannelSettings {
    int32_t workerCount = 1;
    int32_t maxWaiting = 0;
    int32_t maxDelay = 0;
    int32_t sendIdCapacity = kDefaultSendIdCapacity;
    int32_t filterFlag = -1;  // -1: "is_filter" absent; otherwise 0 or 1
};

// Decimal text as the settings read it: leading white space, an optional
// sign, then digits up to the first other character; no digits read as 0,
// values beyond int32_t saturate. A null text reads as 0.
int32_t ParseDecimal(const char* text) noexcept;

// Applies the keys of "args" that are present, each with its clamp.
void ReadChannelArgs(ICfgNode* args, ChannelSettings& settings) noexcept;

// Checks "AppInfo" and builds the server key from it: the first 256
// characters of "SvrName", "#", the first 4 of "SvrID". The key is built
// whenever both server attributes exist. False when any of "AppName",
// "AppID", "SvrName", "SvrID" is missing.
bool ReadAppInfo(ICfgNode* appInfo, TextBuffer& serverKey) noexcept;

}  // namespace qv
