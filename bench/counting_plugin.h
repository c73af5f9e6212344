// CCountingPlugin: the benchmark's business plug-in. It takes each answer,
// releases it at once and counts its arrival, so delivery is measured with
// as little of the plug-in in it as possible. Any number of plug-ins may
// share one arrival counter; anything else with Arrive() may stand in for
// it (a sender's window of requests in flight).
//
// Owned by the contender that registers it; AddRef and Release answer 1.
// OnReceive runs on any number of workers at once.
#pragma once

#include "bench/arrival_counter.h"
#include "container/uncounted.h"
#include "host/biz_plugin.h"

namespace bench {

template <typename Arrivals = CArrivalCounter>
class CCountingPlugin final : public container::CUncounted<IBizPlugin> {
public:
    explicit CCountingPlugin(Arrivals& arrivals) noexcept : m_arrivals(&arrivals) {}

    int32_t OnReceive(IEsbMessage* message) noexcept override {
        if (message != nullptr) {
            message->Release();
        }
        m_arrivals->Arrive();
        return 0;
    }
    const char* GetName() noexcept override { return "bench"; }

private:
    Arrivals* m_arrivals;
};

}  // namespace bench
