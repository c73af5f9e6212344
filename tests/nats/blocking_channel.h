// CBlockingChannel: a channel stand-in for the router tests. Its PushMsg
// blocks until the test opens it, so answers pile up in the client for
// certain; then it takes and releases what it gets or, told to refuse,
// refuses it (the router keeps it). PushMsg runs on the client's thread,
// Open and Refuse on the test's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/channel_interfaces.h"
#include "host/services.h"
#include "tests/support/contract.h"

namespace qvtest {

class CBlockingChannel final : public IMessageService {
public:
    int32_t QueryInterface(const char*, IKnown** out) noexcept override {
        *out = nullptr;
        return 0;
    }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t PushMsg(IEsbMessage* message, uint64_t) noexcept override {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
        if (m_refuse) {
            return 1;
        }
        message->Release();
        ++m_pushed;
        return 0;
    }
    int32_t Reserved1(void*) noexcept override { return 0; }
    int32_t Reserved2(void*) noexcept override { return 0; }
    int32_t Reserved3() noexcept override { return 0; }
    const char* GetName() noexcept override { return "blocking"; }
    void SetName(const char*) noexcept override {}
    int32_t GetStatus() noexcept override { return kStatusReady; }
    int32_t OnStatusStarted() noexcept override { return 0; }
    int32_t OnStatusReady() noexcept override { return 0; }

    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Refuse() {
        std::lock_guard lock(m_lock);
        m_refuse = true;
    }
    int64_t Pushed() const noexcept { return m_pushed.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_refuse = false;
    std::atomic<int64_t> m_pushed{0};
};

}  // namespace qvtest
