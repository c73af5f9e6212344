// Test fixture for the message flow: a loaded channel with the reference
// router injected, helpers to start it and read its management reports.
// TearDown waits until the router is idle before the channel is destroyed,
// so no answer is pushed into a channel that is gone.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "container/mgr_response.h"
#include "container/recording_plugin.h"
#include "container/router.h"
#include "tests/support/loaded_channel.h"

namespace qvtest {

// Generous hang guard for every wait of a flow test; never reached when the
// channel works.
inline constexpr int32_t kHangGuardMs = 20000;

// One row of "GetTransferInfo".
struct Counters {
    int32_t enter, can_transfer, cant_transfer, ans_enter, ans_can_transfer, ans_cant_transfer;
    bool operator==(const Counters&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counters& c);

class FlowChannel : public LoadedChannel {
protected:
    void TearDown() override;

    // Injects everything including a router (the fixture's unless another
    // is given), initialises and starts; returns once the router's answer
    // made the channel ready.
    void StartReady(IRouter* otherRouter = nullptr);
    // Waits until GetStatus shows `status`; false when the hang guard passed.
    bool WaitForStatus(int32_t status);
    // Waits until `done` holds, looking again and again; fails the test when
    // the hang guard passes first.
    template <typename Done>
    void WaitUntil(Done done) {
        if (!WaitFor(done)) {
            ADD_FAILURE() << "condition not reached within the hang guard";
        }
    }
    template <typename Done>
    bool WaitFor(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    // Runs management function `functionId` and answers its response.
    container::CMgrResponse Manage(int32_t functionId);
    Counters SyncCounters() { return CountersRow(0); }
    Counters AsyncCounters() { return CountersRow(1); }

    // A new message of the container, owned by the test.
    IEsbMessage* NewMessage() { return services.Factory().NewMessage(); }
    // Log records with this code.
    size_t Logged(int32_t code) { return services.Log().Count(code); }

    container::CRouter router{services.Factory()};

private:
    Counters CountersRow(size_t row);
};

}  // namespace qvtest
