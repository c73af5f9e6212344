// CTraceLogService: the container's "filter_log" service. Asked for
// "com.brenvik.corla.write_class" it hands out its CTraceWriter, unless a
// test switched it to answer nothing (then the channel has no trace writer).
//
// Owns its writer; owned by whoever made it, AddRef and Release answer 1.
// Set the switch before injecting the service; queries may come from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "container/trace_writer.h"
#include "host/known.h"

namespace container {

class CTraceLogService final : public IKnown {
public:
    CTraceLogService() = default;
    CTraceLogService(const CTraceLogService&) = delete;
    CTraceLogService& operator=(const CTraceLogService&) = delete;

    // The writer for kTraceWriter while answering (returns 1); null and 0
    // for any other ID, a null ID, or when switched off.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;

    // Test side.
    void SetAnswers(bool answers) noexcept { m_answers = answers; }
    CTraceWriter& Writer() noexcept { return m_writer; }
    int32_t QueryCount() const noexcept { return m_queries.load(); }

private:
    CTraceWriter m_writer;
    std::atomic<bool> m_answers{true};
    std::atomic<int32_t> m_queries{0};
};

}  // namespace container
