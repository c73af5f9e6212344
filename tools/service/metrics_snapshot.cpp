/*
 * Adds up every "ans_can_transfer" total whatever its kind: sync 3 and async 4 give 7, and no such
 * entry gives 0.
 */
#include "tools/service/metrics_snapshot.h"

namespace qvdemo {

uint64_t ExchangesAnswered(const std::vector<STransferTotal>& transfers) noexcept {
    uint64_t answered = 0;
    for (const STransferTotal& transfer : transfers) {
        if (transfer.counter == "ans_can_transfer") {
            answered += transfer.total;
        }
    }
    return answered;
}

}  // namespace qvdemo
