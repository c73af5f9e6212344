#include "relay/trace.h"

#include <cstdio>

namespace qv {

namespace {

// The channel's name holds at most 261 characters, so a note never needs
// more than the longest prefix plus that.
constexpr int kMaxNoteLength = 9 + 261;

const char* OrEmpty(const char* text) noexcept { return text != nullptr ? text : ""; }

}  // namespace

int32_t BuildTraceLabel(TraceLabelBuffer& label, const char* source, const char* destination) noexcept {
    const int written = std::snprintf(label, sizeof label, "%s-->%s", OrEmpty(source), OrEmpty(destination));
    if (written < 0) {
        label[0] = '\0';
        return 0;
    }
    return written > kMaxTraceLabelLength ? kMaxTraceLabelLength : static_cast<int32_t>(written);
}

void AddTraceNote(IEsbMessage* message, const char* prefix, const char* channelName) noexcept {
    char note[kMaxNoteLength + 1];
    std::snprintf(note, sizeof note, "%s%s", prefix, OrEmpty(channelName));
    message->AddTrace(note);
}

}  // namespace qv
