// The cases over NATS: the channel through the NATS router beside the plain
// C client, in the same request-reply patterns against the run's own
// nats-server. Case names give senders x requests in flight per sender.
// Without the client or a nats-server their contenders show as not built;
// one whose server or connection fails at run time says so on stderr and
// is not measured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/run_plan.h"
#include "container/channel_library.h"

namespace bench {

inline const std::string kQvNatsRouter = "qv (nats router)";
inline const std::string kNatsClient = "nats client";

std::string NatsSyncCaseName(int32_t senders);
std::string NatsAsyncCaseName(int32_t senders, int32_t outstanding);

inline constexpr int32_t kNatsSyncSenders[] = {1, 8};
inline constexpr int32_t kNatsAsyncSenders = 8;
inline constexpr int32_t kNatsAsyncOutstanding = 64;

void AddNatsCases(std::vector<Case>& cases, const container::CChannelLibrary& library, const RunSettings& settings);

}  // namespace bench
