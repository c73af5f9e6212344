// The plain NATS C client doing the channel's request-reply patterns, to
// the same responders: one connection shared by every sender.
#include <nats/nats.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

#include "bench/nats_contenders.h"
#include "bench/nats_responder_pool.h"
#include "bench/run_together.h"
#include "bench/send_window.h"
#include "container/answer_maker.h"
#include "container/nats/wire_form.h"

namespace bench {

namespace {

constexpr int32_t kSendId = 1;
// Generous: a round trip that takes this long has failed, not been slow.
constexpr int64_t kRequestTimeoutMs = 10000;

// The wire form of a request as the channel sends it: a routing item.
std::string RequestPayload() {
    container::CMessageFactory factory;
    IEsbMessage* request = container::CAnswerMaker(factory).AnswerWithSendId(kSendId);
    const container::CMessage* own = container::CMessage::From(request);
    std::string payload;
    const bool encoded = own != nullptr && container::CWireForm::Encode(*own, payload);
    // The request is released before the throw below, so a failed encoding doesn't leak it. The
    // payload is a string of its own by then.
    if (request != nullptr) {
        request->Release();
    }
    if (!encoded) {
        throw std::runtime_error("cannot encode a request");
    }
    return payload;
}

// The site, its responders and one connected client, for one repetition.
struct ClientRun {
    CNatsSite& site = CNatsSite::Get();
    CNatsResponderPool responders;
    container::CNatsConnection connection;
    const std::string payload = RequestPayload();

    explicit ClientRun(const NatsShape& shape)
        : responders(site, shape.responders, shape.sendAsap),
          connection(site.Library(), site.Connection("qvbench client", shape.sendAsap), nullptr) {
        std::string error;
        if (!connection.Connect(error)) {
            throw std::runtime_error(error);
        }
    }
    // Returns without waiting for an answer, which comes later on the `reply` subject. Sender
    // threads may share the payload because it is never changed.
    natsStatus Publish(const char* reply) {
        return natsConnection_PublishRequest(connection.Handle(), CNatsResponderPool::kSubject, reply, payload.data(),
                                             static_cast<int>(payload.size()));
    }
};

void ReportFailures(std::size_t failures, const char* what) {
    if (failures > 0) {
        std::fprintf(stderr, "qvbench: %zu plain NATS %s failed\n", failures, what);
    }
}

// The asynchronous answers' subscription: "<inbox>.<sender>" frees a place
// in that sender's window.
struct InboxRun {
    std::deque<CSendWindow>& windows;
    std::string prefix;

    static void OnAnswer(natsConnection*, natsSubscription*, natsMsg* answer, void* closure) {
        auto* self = static_cast<InboxRun*>(closure);
        const char* subject = natsMsg_GetSubject(answer);
        // The number after the prefix is the sender's index: with the prefix "abc." the subject
        // "abc.5" frees a place in window 5. An index beyond the windows is ignored.
        const std::size_t sender = std::strtoul(subject + self->prefix.size(), nullptr, 10);
        if (sender < self->windows.size()) {
            self->windows[sender].Arrive();
        }
        // The callback owns the message it is given, so it is destroyed here whether or not a
        // window matched.
        natsMsg_Destroy(answer);
    }
};

}  // namespace

bool NatsMeasurable() {
    return CNatsSite::ServerFound();
}

std::string NatsText() {
    const std::string client = std::string("NATS client ") + nats_GetVersion();
    return NatsMeasurable() ? client : client + " but no nats-server (none found when built)";
}

Figures NatsClientSync(const NatsShape& shape, std::size_t roundTrips) {
    ClientRun run(shape);
    const auto senders = static_cast<std::size_t>(shape.senders);
    const RoundTripPlan plan = PlanRoundTrips(roundTrips, senders);
    std::vector<CLatencyRecorder> latencies(senders, CLatencyRecorder(plan.each));
    // Counted by all sender threads at once, hence atomic.
    std::atomic<std::size_t> failures{0};
    const double seconds = RunTogether(
        senders,
        [&](std::size_t index) {
            for (std::size_t i = 0; i < plan.PerSender(); ++i) {
                natsMsg* answer = nullptr;
                const Clock::time_point start = Clock::now();
                const natsStatus status =
                    natsConnection_Request(&answer, run.connection.Handle(), CNatsResponderPool::kSubject,
                                           run.payload.data(), static_cast<int>(run.payload.size()), kRequestTimeoutMs);
                // Taken before the status check and the message's destruction, so neither is part
                // of the measured time.
                const Clock::time_point end = Clock::now();
                if (status != NATS_OK) {
                    ++failures;
                    // A failed request leaves no answer to destroy, and its time is kept out of
                    // the percentiles.
                    continue;
                }
                natsMsg_Destroy(answer);
                if (i >= plan.warmUp) {
                    latencies[index].Add(start, end);
                }
            }
        },
        JoinAll);
    ReportFailures(failures, "round trip(s)");
    CLatencyRecorder all = MergeAll(latencies);
    return RoundTripFigures(all, senders * plan.PerSender(), seconds);
}

Figures NatsClientAsync(const NatsShape& shape, std::size_t roundTrips) {
    ClientRun run(shape);
    // Declared before the windows that are given it, so it is destroyed after them.
    CArrivalCounter arrivals;
    // A deque adds windows at its end without moving those already there.
    std::deque<CSendWindow> windows;
    for (int32_t i = 0; i < shape.senders; ++i) {
        windows.emplace_back(shape.outstanding, arrivals);
    }
    natsInbox* inbox = nullptr;
    natsInbox_Create(&inbox);
    InboxRun answers{windows, std::string(inbox) + "."};
    // The prefix has its own copy of the inbox name by now, so the C string can go.
    natsInbox_Destroy(inbox);
    std::vector<std::string> replies;
    for (std::size_t sender = 0; sender < windows.size(); ++sender) {
        // Built before the measurement, so that publishing makes no strings.
        replies.push_back(answers.prefix + std::to_string(sender));
    }
    natsSubscription* subscription = nullptr;
    // The wildcard stands for the sender's index, so one subscription takes the answers of all
    // senders. The flush waits until the server has handled the subscription; without it the first
    // answers could arrive before anyone listens and be lost, and their places in the windows
    // would not be freed.
    if (natsConnection_Subscribe(&subscription, run.connection.Handle(), (answers.prefix + "*").c_str(),
                                 &InboxRun::OnAnswer, &answers) != NATS_OK ||
        natsConnection_Flush(run.connection.Handle()) != NATS_OK) {
        natsSubscription_Destroy(subscription);
        throw std::runtime_error("cannot subscribe to the inbox");
    }
    // The publishing lambda picks the reply subject by window, which is how OnAnswer later knows
    // whose place to free. It answers false when the publish failed.
    Figures figures = RunWindowed(
        windows, arrivals, roundTrips,
        [&](std::size_t window, std::size_t) { return run.Publish(replies[window].c_str()) == NATS_OK; },
        [](std::size_t) {}, "plain NATS client");
    // Closing first ends the callbacks before the inbox's state goes.
    run.connection.Close();
    natsSubscription_Destroy(subscription);
    return figures;
}

}  // namespace bench
