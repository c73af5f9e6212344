// CRecordingPlugin: a business plug-in that notes every answer it receives
// (send ID and serial number), for tests and the demo to check what reached
// which plug-in. An optional hook runs first, for plug-ins that call back
// into the channel from OnReceive.
//
// Owned by whoever made it; AddRef and Release answer 1. OnReceive takes
// ownership of the answer: a container message ends there, handed to the
// plug-in (MessageState), and stays readable while kept when told to keep
// it; ReleaseKept or the destructor forget kept answers (releasing only
// messages the container did not make). OnReceive may
// run on several threads at once, alongside any other operation; once
// AwaitReceived has seen an answer's record, its OnReceive no longer uses
// the plug-in, so a test may destroy it then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/mutex.h"
#include "container/uncounted.h"
#include "host/biz_plugin.h"

namespace container {

class CRecordingPlugin final : public CUncounted<IBizPlugin> {
public:
    struct Record {
        int32_t sendId;   // value 3 of the routing item, 0 without the item
        uint64_t serial;  // 0 for a message the container did not make
    };
    // Runs on the receiving thread while the plug-in owns the answer; it may
    // read the answer but not release it or give it away.
    using Hook = std::function<void(IEsbMessage*)>;

    static constexpr int32_t kReceived = 0;
    static constexpr int32_t kNullMessage = -1;

    explicit CRecordingPlugin(std::string name) : m_name(std::move(name)) {}
    ~CRecordingPlugin();
    CRecordingPlugin(const CRecordingPlugin&) = delete;
    CRecordingPlugin& operator=(const CRecordingPlugin&) = delete;

    // Runs the hook, records the answer, then releases or keeps it. A null
    // answer is not recorded.
    int32_t OnReceive(IEsbMessage* message) noexcept override;
    // The name given at construction, whole.
    const char* GetName() noexcept override { return m_name.c_str(); }

    void SetKeepMessages(bool keep);
    void SetOnReceive(Hook hook);

    // In the order OnReceive recorded them.
    std::vector<Record> Received() const;
    size_t ReceivedCount() const;
    // Off: answers are only counted, not recorded (for long runs).
    void SetKeepRecords(bool keep);
    // Blocks until at least `count` answers are recorded; false when the
    // time-out (negative: none, 0: only look) passes first.
    bool AwaitReceived(size_t count, int32_t timeoutMs) const;
    // The kept answers, still owned by the plug-in.
    std::vector<IEsbMessage*> Kept() const;
    // Releases the kept answers; answers how many.
    size_t ReleaseKept();

private:
    static void TakeAnswer(IEsbMessage* message, bool keep) noexcept;
    static void DropKept(IEsbMessage* message) noexcept;
    const std::string m_name;
    mutable CMutex m_lock;  // guards everything below
    mutable std::condition_variable m_recorded;
    std::vector<Record> m_records QV_GUARDED_BY(m_lock);
    size_t m_receivedCount QV_GUARDED_BY(m_lock) = 0;
    bool m_keepRecords QV_GUARDED_BY(m_lock) = true;
    std::vector<IEsbMessage*> m_kept QV_GUARDED_BY(m_lock);
    bool m_keep QV_GUARDED_BY(m_lock) = false;
    // Shared, so that OnReceive can take it without copying the function.
    std::shared_ptr<const Hook> m_hook QV_GUARDED_BY(m_lock);
};

}  // namespace container
