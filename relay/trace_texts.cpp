/*
 * Formats trace labels and notes into buffers the caller supplies, reading null names as empty
 * text and leaving snprintf to cut and terminate what does not fit.
 */
#include "relay/trace_texts.h"

#include <cstdio>

namespace qv {

namespace {

const char* OrEmpty(const char* text) noexcept {
    return text != nullptr ? text : "";
}

}  // namespace

int32_t BuildTraceLabel(TraceLabelBuffer& label, const char* source, const char* destination) noexcept {
    const int written = std::snprintf(label, sizeof label, "%s-->%s", OrEmpty(source), OrEmpty(destination));
    if (written < 0) {
        label[0] = '\0';
        return 0;
    }
    // snprintf reports the uncut length: a 600-character label stores 511, so 511 is returned.
    return written > kMaxTraceLabelLength ? kMaxTraceLabelLength : static_cast<int32_t>(written);
}

void BuildTraceNote(TraceNoteBuffer& note, const char* prefix, const char* channelName) noexcept {
    std::snprintf(note, sizeof note, "%s%s", prefix, OrEmpty(channelName));
}

}  // namespace qv
