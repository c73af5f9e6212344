// Mixed traffic for the stress suite and its soak mode: sender threads that
// alternate synchronous and asynchronous sends through a started channel,
// each with a registered plug-in of its own, and the checks that every
// message ended exactly once and every counter adds up afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "container/recording_plugin.h"
#include "host/channel_interfaces.h"
#include "host/message_factory.h"

namespace qvtest {

struct TrafficResult {
    int64_t syncSent = 0;
    int64_t syncAnswered = 0;
    int64_t asyncSent = 0;
};

class Traffic {
public:
    Traffic(IBizChannel* biz, IEsbMessageFactory* factory, int senders);
    ~Traffic();

    // Each sender sends `perSender` messages, every other one synchronous,
    // and the call returns once all senders are done (answers to the
    // asynchronous sends may still be on their way).
    TrafficResult Run(int64_t perSender, int32_t syncTimeoutMs);
    // Answers the plug-ins received so far.
    int64_t AsyncReceived() const;
    // Waits until the plug-ins received `count` answers in all.
    bool AwaitAsync(int64_t count, int32_t timeoutMs) const;

private:
    IBizChannel* m_biz;
    IEsbMessageFactory* m_factory;
    std::vector<std::unique_ptr<container::CRecordingPlugin>> m_plugins;
    std::vector<int32_t> m_sendIds;
};

}  // namespace qvtest
