/*
 * Appends each record to a list under one lock, then wakes the waiting threads and runs the
 * optional hook once the lock is released. Readers take the same lock and get copies or counts, so
 * nothing they hold points into the list. AwaitCount sleeps on the condition variable that Log
 * signals and recounts the matching records.
 */
#include "container/log_service.h"

#include <algorithm>

#include "container/wait_until.h"

namespace container {

namespace {
const char* OrEmpty(const char* text) {
    return text == nullptr ? "" : text;
}
}  // namespace

void CLogService::Log(const char* where, int32_t code, const char* text) noexcept {
    const Record record{OrEmpty(where), code, OrEmpty(text)};
    std::function<void(const Record&)> onLog;
    {
        CMutexLock hold(m_lock);
        m_records.push_back(record);
        // Copied so that the hook can run after the lock is released: one that calls Records or
        // Count needs the lock itself.
        onLog = m_onLog;
        if (m_echo != nullptr) {
            // Under the lock, so echoed lines never interleave.
            std::fprintf(m_echo, "[log] %s %d %s\n", OrEmpty(where), code, OrEmpty(text));
        }
    }
    // Wakes all waiters, since each may wait for a different code or count and a single wake-up
    // could reach the wrong one.
    m_logged.notify_all();
    if (onLog) {
        onLog(record);
    }
}

void CLogService::SetOnLog(std::function<void(const Record&)> hook) {
    CMutexLock hold(m_lock);
    m_onLog = std::move(hook);
}

void CLogService::SetEcho(std::FILE* echo) {
    CMutexLock hold(m_lock);
    m_echo = echo;
}

std::vector<CLogService::Record> CLogService::Records() const {
    CMutexLock hold(m_lock);
    return m_records;
}

size_t CLogService::Count() const {
    CMutexLock hold(m_lock);
    return m_records.size();
}

size_t CLogService::Count(int32_t code) const {
    CMutexLock hold(m_lock);
    return CountLocked(code);
}

bool CLogService::AwaitCount(int32_t code, size_t count, int32_t timeoutMs) const {
    CUniqueLock hold(m_lock);
    return WaitUntil(m_logged, hold, timeoutMs,
                     [this, code, count]() QV_REQUIRES(m_lock) { return CountLocked(code) >= count; });
}

size_t CLogService::CountLocked(int32_t code) const {
    return static_cast<size_t>(std::count_if(m_records.begin(), m_records.end(),
                                             [code](const Record& record) { return record.code == code; }));
}

}  // namespace container
