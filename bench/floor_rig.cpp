/*
 * Measures how fast ready-made answers pass from router threads to worker threads when little but
 * the hand-off and the work on each message remains. Every router and worker pair has its own slot
 * array with one writer and one reader, so no locks are needed. Routers fill slots and publish a
 * count; workers poll their arrays, look up the plug-in by send ID and call it, and the plug-in
 * reports to the arrival counter that ends the run. Array sizes and worker quotas are worked out
 * before any thread starts.
 */
#include "bench/floor_rig.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/arrival_counter.h"
#include "bench/counting_plugin.h"
#include "bench/run_together.h"
#include "container/answer_maker.h"
#include "container/container_services.h"
#include "host/message_fields.h"
#include "host/os/cache_line.h"
#include "host/os/spin_wait.h"

namespace bench {

namespace {

constexpr double kNsPerSecond = 1e9;
// Notes as long as the channel's for a channel named "bench".
constexpr const char* kPushNote = "Push To bench";
constexpr const char* kPopNote = "Pop From bench";
constexpr int32_t kFirstSendId = 1;

// One router's hand-off to one worker, sized for every answer it carries.
struct SHandOff {
    explicit SHandOff(std::size_t capacity) : slots(capacity) {}
    std::vector<IEsbMessage*> slots;
    // Slots below this count are filled and may be read; only the router advances it.
    alignas(qv::kCacheLineSize) std::atomic<std::size_t> pushed{0};
    // Kept on a separate cache line so that the worker's progress does not disturb the router's
    // writes to pushed.
    alignas(qv::kCacheLineSize) std::size_t popped = 0;  // the worker's own
};

// The router of message `k` of its share: each in turn over the workers,
// starting at its own, as the peers spread theirs.
std::size_t WorkerOf(std::size_t router, std::size_t k, std::size_t workers) {
    // With 3 workers, router 1 serves workers 1, 2, 0, 1 and so on.
    return (router + k) % workers;
}

int32_t ReadInt(IEsbMessage* message, int32_t tag, int32_t index) {
    IEsbItem* item = message->GetItem(tag);
    // A missing item reads as 0, the same as a stored 0.
    return item != nullptr ? item->GetInt(index) : 0;
}

// What the channel's worker does with a popped answer.
void Deliver(IEsbMessage* message, const std::vector<IBizPlugin*>& bySendId) {
    message->AddTrace(kPopNote);
    const int32_t state = ReadInt(message, qv::kAnswerStateItem, 0);
    const int32_t kind = ReadInt(message, qv::kAnswerKindItem, 0);
    if ((kind == 2 || kind == 3) && state == qv::kRegistrationAnswerMark) {
        message->Release();
        return;
    }
    const auto sendId = static_cast<std::size_t>(ReadInt(message, qv::kRoutingItem, qv::kRoutingSendId));
    // A negative ID turns into a huge size_t in the cast, so the size check catches it too. An
    // answer dropped here never reaches Arrive, so the wait relies on messages carrying a
    // registered ID.
    if (sendId >= bySendId.size() || bySendId[sendId] == nullptr) {
        message->Release();
        return;
    }
    bySendId[sendId]->OnReceive(message);
}

}  // namespace

// Both counts must be at least 1: WorkerOf takes a remainder by the worker count, and without
// routers nothing would be pushed.
Figures FloorRelay(int32_t routerCount, int32_t workerCount, std::size_t messages) {
    const auto routers = static_cast<std::size_t>(routerCount);
    const auto workers = static_cast<std::size_t>(workerCount);
    container::CContainerServices services;
    container::CAnswerMaker maker(services.Factory());
    CArrivalCounter arrivals;
    CCountingPlugin<> plugin(arrivals);
    std::vector<IBizPlugin*> bySendId(kFirstSendId + 1, nullptr);
    bySendId[kFirstSendId] = &plugin;
    std::vector<IEsbMessage*> answers;
    answers.reserve(messages);
    for (std::size_t i = 0; i < messages; ++i) {
        answers.push_back(maker.AnswerWithSendId(kFirstSendId));
    }

    // handOffs[router * workers + worker], each sized for what it carries.
    std::vector<std::unique_ptr<SHandOff>> handOffs;
    std::vector<std::size_t> expected(workers, 0);
    for (std::size_t r = 0; r < routers; ++r) {
        const auto [begin, end] = Share(messages, routers, r);
        std::vector<std::size_t> carried(workers, 0);
        for (std::size_t k = 0; k < end - begin; ++k) {
            // Uses the same Share and WorkerOf as the sending loop, so the slots cannot overflow.
            // Router 1 with 5 messages and 3 workers carries 1, 2 and 2 for workers 0, 1 and 2.
            ++carried[WorkerOf(r, k, workers)];
        }
        for (std::size_t w = 0; w < workers; ++w) {
            handOffs.push_back(std::make_unique<SHandOff>(carried[w]));
            expected[w] += carried[w];
        }
    }

    // Must come before the routers push, as Expect resets the counts.
    arrivals.Expect(messages);
    std::vector<std::thread> delivering;
    for (std::size_t w = 0; w < workers; ++w) {
        delivering.emplace_back([&, w] {
            for (std::size_t delivered = 0; delivered < expected[w];) {
                bool found = false;
                for (std::size_t r = 0; r < routers; ++r) {
                    SHandOff& handOff = *handOffs[r * workers + w];
                    // Acquire pairs with the router's release store, making the slots and the
                    // messages' contents visible before they are read.
                    const std::size_t pushed = handOff.pushed.load(std::memory_order_acquire);
                    for (; handOff.popped < pushed; ++handOff.popped, ++delivered) {
                        Deliver(handOff.slots[handOff.popped], bySendId);
                        found = true;
                    }
                }
                if (!found) {
                    CORLA2::CpuRelax();
                }
            }
        });
    }
    const double seconds = RunTogether(
        routers,
        [&](std::size_t r) {
            const auto [begin, end] = Share(messages, routers, r);
            for (std::size_t k = 0; k < end - begin; ++k) {
                IEsbMessage* answer = answers[begin + k];
                answer->ProbeItem(qv::kProbeOnPush);
                answer->AddTrace(kPushNote);
                SHandOff& handOff = *handOffs[r * workers + WorkerOf(r, k, workers)];
                // Relaxed is enough, since this router is the only writer of the count.
                const std::size_t slot = handOff.pushed.load(std::memory_order_relaxed);
                handOff.slots[slot] = answer;
                // Published after the slot is filled; the other order would let the worker read an
                // empty slot.
                handOff.pushed.store(slot + 1, std::memory_order_release);
            }
        },
        [&](std::vector<std::thread>&) { arrivals.Wait(); });
    JoinAll(delivering);
    // For example, 2,000,000 messages in 0.5 s give 4,000,000 msg/s and 250 ns/msg; a zero time
    // gives 0 for both.
    const double rate = seconds > 0.0 ? static_cast<double>(messages) / seconds : 0.0;
    return {{"msg/s", rate}, {"ns/msg", rate > 0.0 ? kNsPerSecond / rate : 0.0}};
}

}  // namespace bench
