// CCountingPlugin: the consumer's business plug-in. It counts the answers
// the channel hands it and remembers the last one's send ID, so main can
// wait for an asynchronous answer. Owned by main; OnReceive runs on the
// channel's worker threads, the rest on main's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <qv/host/biz_plugin.h>

class CCountingPlugin final : public IBizPlugin {
public:
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    // Takes the answer and releases it.
    int32_t OnReceive(IEsbMessage* message) noexcept override;
    const char* GetName() noexcept override { return "consumer"; }

    // False when no answer came within the time-out.
    bool AwaitAnswers(int32_t count, int32_t timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_received;
    int32_t m_answers = 0;
};
