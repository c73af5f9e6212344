/*
 * Worker threads raise a counter under the lock and signal, while the waiting thread sleeps until
 * the total is high enough.
 */
#include "counting_plugin.h"

#include <chrono>

int32_t CCountingPlugin::QueryInterface(const char*, IKnown** out) noexcept {
    *out = nullptr;
    return 0;
}

int32_t CCountingPlugin::OnReceive(IEsbMessage* message) noexcept {
    if (message == nullptr) {
        return -1;
    }
    // Released before it is counted, so a waiter that sees the count knows the message is gone.
    message->Release();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_answers;
    }
    m_received.notify_all();
    return 0;
}

bool CCountingPlugin::AwaitAnswers(int32_t count, int32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(m_lock);
    // The total is never reset and is tested before sleeping, so answers that came earlier count
    // too.
    return m_received.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return m_answers >= count; });
}
