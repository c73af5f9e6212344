#include "core/channel_log.h"

namespace qv {

void ChannelLog::Record(const char* where, int32_t code, const char* text) const noexcept {
    if (m_service != nullptr) {
        m_service->Log(where, code, text);
    }
}

}  // namespace qv
