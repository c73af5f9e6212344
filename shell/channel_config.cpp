/*
 * Turns attribute text from two configuration nodes into the numbers and the server key that
 * OnInit hands on to the relay. Each setting passes through ParseDecimal and then its own rule, so
 * malformed text ends as a clamped number and not as an error. Only the identity check reports
 * failure.
 */
#include "shell/channel_config.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "relay/send_id.h"

namespace qv {

namespace {

constexpr std::size_t kServerNameChars = 256;
constexpr std::size_t kServerIdChars = 4;

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Applies `rule` to the key's value when the key is present.
template <typename Rule>
void ApplyKey(ICfgNode* args, const char* key, Rule rule) noexcept {
    // A key that is present but empty still counts: its text reads as 0 and the rule runs, so an
    // empty "thread_num" gives 1 worker.
    if (const char* value = args->Attr(key)) {
        rule(ParseDecimal(value));
    }
}

}  // namespace

int32_t ParseDecimal(const char* text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    while (IsBlank(*text)) {
        ++text;
    }
    const bool negative = *text == '-';
    // One sign at most is skipped; a second one ends the number, so "+-5" reads as 0.
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // Accumulate the magnitude, saturating one past INT32_MAX so that
    // -2147483648 still reads exactly.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Capping in every round keeps the product far inside 64 bits, however many digits follow.
        magnitude = std::min(magnitude * 10 + (*text - '0'), kLimit);
    }
    // At the cap of 2147483648 the sign decides: negative fits exactly, positive is clamped to
    // 2147483647.
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void ReadChannelArgs(ICfgNode* args, ChannelSettings& settings) noexcept {
    ApplyKey(args, "thread_num", [&](int32_t v) { settings.workerCount = std::max(v, 1); });
    ApplyKey(args, "max_waiting_messages", [&](int32_t v) { settings.maxWaiting = std::max(v, 0); });
    ApplyKey(args, "max_delay_times", [&](int32_t v) { settings.maxDelay = std::max(v, 0); });
    // Zero or less selects the default of 1000, not the capacity passed in on entry.
    ApplyKey(args, "max_capacity", [&](int32_t v) {
        settings.sendIdCapacity = v <= 0 ? kDefaultSendIdCapacity : std::min(v, kMaxSlotIndex);
    });
    // Folding every non-zero value to 1 keeps -1 free to mean an absent key, even for the text
    // "-1".
    ApplyKey(args, "is_filter", [&](int32_t v) { settings.filterFlag = v != 0 ? 1 : 0; });
}

bool ReadAppInfo(ICfgNode* appInfo, TextBuffer& serverKey) noexcept {
    // Every attribute is looked at, so the key is built even when the
    // application identity is incomplete.
    const bool appComplete = appInfo->Attr("AppName") != nullptr && appInfo->Attr("AppID") != nullptr;
    const char* serverName = appInfo->Attr("SvrName");
    const char* serverId = appInfo->Attr("SvrID");
    const bool serverComplete = serverName != nullptr && serverId != nullptr;
    if (serverComplete) {
        // The running length carries the write position through the three appends: "orders" and
        // "12345" give "orders#1234".
        std::size_t length = 0;
        AppendText(serverKey, length, serverName, kServerNameChars);
        AppendText(serverKey, length, "#", 1);
        AppendText(serverKey, length, serverId, kServerIdChars);
    }
    return appComplete && serverComplete;
}

}  // namespace qv
