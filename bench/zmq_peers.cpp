// The ZeroMQ peers: inproc PUSH/PULL and REQ/REP. Every consumer or
// responder binds its own endpoint; every producer or requester connects to
// all of them, so ZeroMQ's own round-robin spreads the messages.
#include <zmq.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "bench/arrival_counter.h"
#include "bench/peers.h"
#include "bench/run_together.h"

namespace bench {

namespace {

// How often a blocked receiver looks whether the run is over.
constexpr int kReceivePollMs = 10;
// Without this, zmq_ctx_term could wait for messages still queued on closed sockets.
constexpr int kNoLinger = 0;

// A context and the sockets made in it, all closed (without lingering) and
// terminated on destruction.
class CZmqRun {
public:
    CZmqRun() : m_context(zmq_ctx_new()) {
        if (m_context == nullptr) {
            throw std::runtime_error("zmq_ctx_new failed");
        }
    }
    // Sockets are closed first because zmq_ctx_term blocks until every socket of the context is
    // closed. Threads using the sockets must be joined before this runs, as a ZeroMQ socket may
    // not be used by two threads at once.
    ~CZmqRun() {
        for (void* socket : m_sockets) {
            zmq_close(socket);
        }
        zmq_ctx_term(m_context);
    }
    // A copy would close the same sockets and terminate the same context twice.
    CZmqRun(const CZmqRun&) = delete;
    CZmqRun& operator=(const CZmqRun&) = delete;

    // The run keeps ownership: callers get a borrowed pointer, valid until the run is destroyed,
    // and must not close it.
    void* Socket(int type) {
        void* socket = zmq_socket(m_context, type);
        if (socket == nullptr) {
            throw std::runtime_error("zmq_socket failed");
        }
        zmq_setsockopt(socket, ZMQ_LINGER, &kNoLinger, sizeof kNoLinger);
        m_sockets.push_back(socket);
        return socket;
    }
    // `count` sockets of `type`, each bound to its own inproc endpoint.
    std::vector<void*> Bound(int type, int32_t count, const char* name) {
        std::vector<void*> sockets;
        for (int32_t i = 0; i < count; ++i) {
            void* socket = Socket(type);
            // The timeout lets a receiver with nothing to read return to its loop and see that the
            // run is over. Connected sockets get none, so a requester blocks until its reply
            // comes.
            zmq_setsockopt(socket, ZMQ_RCVTIMEO, &kReceivePollMs, sizeof kReceivePollMs);
            const std::string endpoint = Endpoint(name, i);
            if (zmq_bind(socket, endpoint.c_str()) != 0) {
                throw std::runtime_error("zmq_bind " + endpoint + " failed");
            }
            sockets.push_back(socket);
        }
        return sockets;
    }
    // `count` sockets of `type`, each connected to all `peers` endpoints.
    std::vector<void*> Connected(int type, int32_t count, const char* name, int32_t peers) {
        std::vector<void*> sockets;
        for (int32_t i = 0; i < count; ++i) {
            void* socket = Socket(type);
            for (int32_t p = 0; p < peers; ++p) {
                zmq_connect(socket, Endpoint(name, p).c_str());
            }
            sockets.push_back(socket);
        }
        return sockets;
    }

private:
    static std::string Endpoint(const char* name, int32_t index) {
        return std::string("inproc://") + name + "-" + std::to_string(index);
    }

    void* m_context;
    std::vector<void*> m_sockets;
};

}  // namespace

std::string ZmqVersion() {
    int major = 0;
    int minor = 0;
    int patch = 0;
    zmq_version(&major, &minor, &patch);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// Consumers start before the gate, so their thread creation is not timed. They count into one
// shared counter, and the clock stops when that counter has seen all messages, not when the
// producers have finished sending.
Figures ZmqPushPull(int32_t producers, int32_t consumers, std::size_t messages) {
    CZmqRun run;
    const std::vector<void*> pulls = run.Bound(ZMQ_PULL, consumers, "pull");
    // "pull" names the endpoints to connect to, not the type of these sockets.
    const std::vector<void*> pushes = run.Connected(ZMQ_PUSH, producers, "pull", consumers);
    CArrivalCounter arrivals;
    arrivals.Expect(messages);
    std::atomic<bool> over{false};
    std::vector<std::thread> consuming;
    for (void* pull : pulls) {
        consuming.emplace_back([pull, &arrivals, &over] {
            uint64_t value = 0;
            while (!over.load(std::memory_order_acquire)) {
                // A timeout returns -1 and is not counted; the loop then looks at `over` again.
                if (zmq_recv(pull, &value, sizeof value, 0) >= 0) {
                    arrivals.Arrive();
                }
            }
        });
    }
    const double seconds = RunTogether(
        pushes.size(),
        [&](std::size_t index) {
            // With 10 messages and 3 producers the shares are [0, 3), [3, 6) and [6, 10), so
            // nothing is dropped or sent twice.
            const auto [begin, end] = Share(messages, pushes.size(), index);
            for (uint64_t value = begin; value < end; ++value) {
                zmq_send(pushes[index], &value, sizeof value, 0);
            }
        },
        [&](std::vector<std::thread>&) { arrivals.Wait(); });
    // Set only once all messages are counted. Consumers idle in zmq_recv notice it after at most
    // one poll, and are joined before `run` closes their sockets.
    over.store(true, std::memory_order_release);
    JoinAll(consuming);
    return {{"msg/s", seconds > 0.0 ? static_cast<double>(messages) / seconds : 0.0}};
}

// Each requester has one request in flight, since a REQ socket must receive its reply before it
// may send again. The time of a send and its receive is therefore one full round trip.
Figures ZmqRequestReply(int32_t requesters, int32_t responders, std::size_t roundTrips) {
    CZmqRun run;
    const std::vector<void*> reps = run.Bound(ZMQ_REP, responders, "rep");
    const std::vector<void*> reqs = run.Connected(ZMQ_REQ, requesters, "rep", responders);
    std::atomic<bool> over{false};
    std::vector<std::thread> responding;
    for (void* rep : reps) {
        responding.emplace_back([rep, &over] {
            uint64_t value = 0;
            while (!over.load(std::memory_order_acquire)) {
                if (zmq_recv(rep, &value, sizeof value, 0) >= 0) {
                    // A REP socket must answer the request it took before it can receive the next.
                    zmq_send(rep, &value, sizeof value, 0);
                }
            }
        });
    }
    const RoundTripPlan plan = PlanRoundTrips(roundTrips, static_cast<std::size_t>(requesters));
    // One recorder per requester, all made before the threads start, so each thread writes to its
    // own without a lock and the vector does not move beneath them.
    std::vector<CLatencyRecorder> latencies;
    for (int32_t r = 0; r < requesters; ++r) {
        latencies.emplace_back(plan.each);
    }
    const double seconds = RunTogether(
        reqs.size(),
        [&](std::size_t index) {
            uint64_t value = index;
            for (std::size_t i = 0; i < plan.PerSender(); ++i) {
                const Clock::time_point start = Clock::now();
                zmq_send(reqs[index], &value, sizeof value, 0);
                zmq_recv(reqs[index], &value, sizeof value, 0);
                // Warm-up round trips are left out of the latencies, but they fall within
                // `seconds`, so the total passed to RoundTripFigures includes them.
                if (i >= plan.warmUp) {
                    latencies[index].Add(start, Clock::now());
                }
            }
        },
        JoinAll);
    over.store(true, std::memory_order_release);
    JoinAll(responding);
    CLatencyRecorder all = MergeAll(latencies);
    return RoundTripFigures(all, reqs.size() * plan.PerSender(), seconds);
}

}  // namespace bench
