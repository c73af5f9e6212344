#include "container/trace_log_service.h"

#include <cstring>

#include "container/known_answers.h"
#include "host/ids.h"

namespace container {

int32_t CTraceLogService::QueryInterface(const char* id, IKnown** out) noexcept {
    ++m_queries;
    if (!m_answers || id == nullptr || std::strcmp(id, qv::ids::kTraceWriter) != 0 || out == nullptr) {
        return AnswerNoInterface(out);
    }
    *out = &m_writer;
    return kInterfaceFound;
}

int32_t CTraceLogService::AddRef() noexcept {
    return kNotCounted;
}

int32_t CTraceLogService::Release() noexcept {
    return kNotCounted;
}

}  // namespace container
