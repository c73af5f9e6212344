// CLogService: the container's log service. It keeps every record the
// channel writes, texts as raw bytes (the channel's texts are code page 936),
// and can echo each record to a stream for the demo.
//
// Owned by whoever made it; AddRef and Release answer 1 and change nothing.
// Any thread may call any operation; the echo stream must outlive the service
// or be switched off first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "container/mutex.h"
#include "container/uncounted.h"
#include "host/services.h"

namespace container {

class CLogService final : public CUncounted<ILogService> {
public:
    struct Record {
        std::string where;
        int32_t code;
        std::string text;
    };

    CLogService() = default;
    CLogService(const CLogService&) = delete;
    CLogService& operator=(const CLogService&) = delete;

    // A null location or text is kept as "".
    void Log(const char* where, int32_t code, const char* text) noexcept override;

    // Test side.
    // Every later record is also written to `echo`; null stops echoing.
    void SetEcho(std::FILE* echo);
    // Called on the logging thread after each record is kept, with no lock
    // of the service held: a sync point that can stall the channel right at
    // one of its log records. Set it before traffic starts.
    void SetOnLog(std::function<void(const Record&)> hook);
    std::vector<Record> Records() const;
    size_t Count() const;
    size_t Count(int32_t code) const;
    // Blocks until at least `count` records carry `code`; false when the
    // time-out (negative: none) passes first.
    bool AwaitCount(int32_t code, size_t count, int32_t timeoutMs) const;

private:
    size_t CountLocked(int32_t code) const QV_REQUIRES(m_lock);

    mutable CMutex m_lock;
    mutable std::condition_variable m_logged;
    std::vector<Record> m_records QV_GUARDED_BY(m_lock);
    std::FILE* m_echo QV_GUARDED_BY(m_lock) = nullptr;
    std::function<void(const Record&)> m_onLog QV_GUARDED_BY(m_lock);
};

}  // namespace container
