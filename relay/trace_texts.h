// The texts of the message path's trace points and trace notes, and how the
// built ones are made (the Tracer, relay/tracer.h, writes them). Labels are built in fixed buffers on the caller's
// stack, notes in the tracer's own when the channel's name is set: tracing
// never allocates and never uses outside text as a format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text_buffer.h"

namespace qv {

inline constexpr int32_t kMaxTraceLabelLength = 511;
using TraceLabelBuffer = char[kMaxTraceLabelLength + 1];

// Fixed labels; they keep "qv" whatever the channel is named.
inline constexpr char kLabelRouterToChannel[] = "Router-->qv";
inline constexpr char kLabelChannelToRouter[] = "qv-->router";
inline constexpr char kLabelUnknownToChannel[] = "unknow-->qv";
inline constexpr char kLabelSyncRequest[] = "OtherSYNInMsg";
inline constexpr char kLabelSyncAnswer[] = "OthAnsSYNInMsg";

// Length of a fixed label, without its NUL.
template <std::size_t N>
constexpr int32_t LabelLength(const char (&)[N]) noexcept {
    return static_cast<int32_t>(N - 1);
}

// Builds "<source>--><destination>", cut after 511 characters, and answers
// its length. A null name reads as empty.
int32_t BuildTraceLabel(TraceLabelBuffer& label, const char* source, const char* destination) noexcept;

inline constexpr char kNotePush[] = "Push To ";
inline constexpr char kNotePop[] = "Pop From ";

// The longest prefix and the longest channel name: a note is never cut.
inline constexpr std::size_t kMaxTraceNoteLength = sizeof kNotePop - 1 + kMaxTextLength;
using TraceNoteBuffer = char[kMaxTraceNoteLength + 1];

// Builds the note "<prefix><channel name>", e.g. "Push To qv". The notes
// depend on the name alone, so the channel builds them whenever its name is
// set and hands the finished text to every message.
void BuildTraceNote(TraceNoteBuffer& note, const char* prefix, const char* channelName) noexcept;

}  // namespace qv
