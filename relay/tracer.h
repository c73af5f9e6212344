// Tracer: the channel's trace points and trace notes. It holds the
// container's trace writer, the two gate flags (the in-filter gates the
// points where a message enters the channel, the out-filter those where it
// leaves) and the two notes made from the channel's name.
//
// A trace point hands a message and a label to the writer when a writer
// exists and the point's flag is on at that moment; the writer's result
// never changes the path. The notes go onto every message the router
// pushes in, whatever the flags.
//
// Threads: SetWriter and SetChannelName run on the set-up thread before
// traffic flows. The flags are atomics that management switches at any
// time; trace points run on any thread. The writer is not owned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/message.h"
#include "host/services.h"
#include "relay/trace_texts.h"

namespace qv {

class Tracer {
public:
    void SetWriter(ITraceWriter* writer) noexcept { m_writer = writer; }
    ITraceWriter* Writer() const noexcept { return m_writer; }
    // Switches both flags: 0 off, anything else on.
    void SetFilters(int32_t on) noexcept;
    int32_t InFilter() const noexcept { return m_inFilter.load(std::memory_order_relaxed); }
    int32_t OutFilter() const noexcept { return m_outFilter.load(std::memory_order_relaxed); }
    bool InEnabled() const noexcept { return Enabled(m_inFilter); }
    bool OutEnabled() const noexcept { return Enabled(m_outFilter); }

    void In(IEsbMessage* message, const char* label, int32_t length) const noexcept {
        Point(m_inFilter, message, label, length);
    }
    void Out(IEsbMessage* message, const char* label, int32_t length) const noexcept {
        Point(m_outFilter, message, label, length);
    }
    template <std::size_t N>
    void In(IEsbMessage* message, const char (&label)[N]) const noexcept {
        In(message, label, LabelLength(label));
    }
    template <std::size_t N>
    void Out(IEsbMessage* message, const char (&label)[N]) const noexcept {
        Out(message, label, LabelLength(label));
    }

    // Makes both notes from the channel's (new) name.
    void SetChannelName(const char* name) noexcept;
    // "Push To <name>" and "Pop From <name>".
    const char* PushNote() const noexcept { return m_pushNote; }
    const char* PopNote() const noexcept { return m_popNote; }

private:
    bool Enabled(const std::atomic<int32_t>& gate) const noexcept {
        return m_writer != nullptr && gate.load(std::memory_order_relaxed) != 0;
    }
    void Point(const std::atomic<int32_t>& gate, IEsbMessage* message, const char* label,
               int32_t length) const noexcept;

    ITraceWriter* m_writer = nullptr;
    std::atomic<int32_t> m_inFilter{0};
    std::atomic<int32_t> m_outFilter{0};
    TraceNoteBuffer m_pushNote = {};
    TraceNoteBuffer m_popNote = {};
};

}  // namespace qv
