#include "tests/support/flow_channel.h"

#include <ostream>

#include "container/mgr_request.h"
#include "tests/support/contract.h"

namespace qvtest {

std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{enter " << c.enter << ", can " << c.can_transfer << ", cant " << c.cant_transfer << ", ans_enter "
               << c.ans_enter << ", ans_can " << c.ans_can_transfer << ", ans_cant " << c.ans_cant_transfer << "}";
}

void FlowChannel::TearDown() {
    EXPECT_TRUE(router.AwaitIdle(kHangGuardMs));
    Destroy();
    router.DropHeld();
    LoadedChannel::TearDown();
}

void FlowChannel::StartReady(IRouter* otherRouter) {
    const int64_t liveBefore = services.Ledger().Live();
    InjectAll();
    ioc->SetDependService(qv::ids::kRouter, otherRouter != nullptr ? otherRouter : &router);
    ASSERT_EQ(Init(), 0);
    manager->Notify(kNotifyStart, 0, 0);
    ASSERT_TRUE(WaitForStatus(kStatusReady)) << "status " << channel->GetStatus();
    // The worker makes the channel ready before it releases the router's
    // answer: once that is gone too, no message of the start-up is left for
    // a test to mistake for its own.
    WaitUntil([&] { return services.Ledger().Live() == liveBefore; });
}

bool FlowChannel::WaitForStatus(int32_t status) {
    return WaitFor([&] { return channel->GetStatus() == status; });
}

container::CMgrResponse FlowChannel::Manage(int32_t functionId) {
    container::CMgrRequest request(functionId);
    container::CMgrResponse response;
    EXPECT_EQ(manager->DoFunction(&request, &response), 0) << functionId;
    return response;
}

Counters FlowChannel::CountersRow(size_t row) {
    const container::CMgrResponse report = Manage(kGetTransferInfo);
    const auto at = [&](size_t column) { return report.At(row, column).intValue; };
    return {at(1), at(2), at(3), at(4), at(5), at(6)};
}

}  // namespace qvtest
