// Trace points and trace notes of the message path.
//
// A trace point hands a message with a short label to the container's trace
// writer when a writer exists and the point's gate flag (in-filter or
// out-filter) is on at that moment; the writer's result never changes the
// path. A trace note is added to every message the router pushes in,
// whatever the flags. Labels are built in fixed buffers on the caller's
// stack, notes in the channel's own when its name is set: tracing never
// allocates and never uses outside text as a format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/message.h"
#include "host/services.h"
#include "shell/text_buffer.h"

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

inline bool TraceEnabled(ITraceWriter* writer, const std::atomic<int32_t>& gate) noexcept {
    return writer != nullptr && gate.load(std::memory_order_relaxed) != 0;
}

// Writes the record when the point is switched on; the result is ignored.
inline void TracePoint(ITraceWriter* writer, const std::atomic<int32_t>& gate, IEsbMessage* message, const char* label,
                       int32_t length) noexcept {
    if (TraceEnabled(writer, gate)) {
        writer->Write(message, label, length);
    }
}

template <std::size_t N>
void TracePoint(ITraceWriter* writer, const std::atomic<int32_t>& gate, IEsbMessage* message,
                const char (&label)[N]) noexcept {
    TracePoint(writer, gate, message, label, LabelLength(label));
}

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
