/*
 * Passes trace points to the writer while their gate is on, and formats the channel's two notes.
 */
#include "relay/tracer.h"

namespace qv {

void Tracer::SetFilters(int32_t on) noexcept {
    // Two separate stores: another thread may briefly see one gate switched and the other not.
    m_inFilter.store(on);
    m_outFilter.store(on);
}

void Tracer::SetChannelName(const char* name) noexcept {
    BuildTraceNote(m_pushNote, kNotePush, name);
    BuildTraceNote(m_popNote, kNotePop, name);
}

void Tracer::Point(const std::atomic<int32_t>& gate, IEsbMessage* message, const char* label,
                   int32_t length) const noexcept {
    if (Enabled(gate)) {
        m_writer->Write(message, label, length);  // the result never changes the path
    }
}

}  // namespace qv
