// ChannelLog: the channel's way to the container's log service. A record
// goes out only when a service was injected; without one it is dropped and
// everything else happens the same.
//
// The service is set on the set-up thread before traffic flows; Record may
// then run on any thread. The service is not owned.
#pragma once

#include <cstdint>

#include "host/services.h"

namespace qv {

class ChannelLog {
public:
    void SetService(ILogService* service) noexcept { m_service = service; }
    // `text` is one of the fixed code page 936 texts of core/log_records.h.
    void Record(const char* where, int32_t code, const char* text) const noexcept;

private:
    ILogService* m_service = nullptr;
};

}  // namespace qv
