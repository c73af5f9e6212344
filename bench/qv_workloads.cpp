/*
 * Drives the channel from several threads and keeps track of who owns each message. The push and
 * asynchronous runs split one vector among the threads by index and finish on the arrival counter,
 * so a thread that fails to hand a message over must release it and count it itself. The
 * synchronous runs finish by joining the senders, each of which handles its own answers.
 */
#include "bench/qv_workloads.h"

#include "bench/run_together.h"
#include "container/answer_maker.h"

namespace bench {

namespace {

// PushMsg and ASYSend return this when the channel has taken the message over; after any other
// value the caller still has to release it.
constexpr int32_t kTaken = 0;
constexpr uint64_t kTag = 0;
// Generous: a round trip that takes this long has failed, not been slow.
constexpr int32_t kSyncTimeoutMs = 10000;

}  // namespace

std::vector<IEsbMessage*> MakeAnswers(CChannelRig& rig, const std::vector<int32_t>& sendIds, std::size_t count) {
    container::CAnswerMaker maker(rig.Factory());
    std::vector<IEsbMessage*> answers;
    answers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The IDs wrap round: with three of them, five answers get the first, second, third, first
        // and second. `sendIds` must not be empty unless `count` is zero.
        answers.push_back(maker.AnswerWithSendId(sendIds[i % sendIds.size()]));
    }
    return answers;
}

std::vector<IEsbMessage*> MakeMessages(CChannelRig& rig, std::size_t count) {
    std::vector<IEsbMessage*> messages;
    messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        messages.push_back(rig.Factory().NewMessage());
    }
    return messages;
}

double PushFromRouters(IMessageService* channel, const std::vector<IEsbMessage*>& answers, int32_t routers,
                       CArrivalCounter& arrivals) {
    const auto shares = static_cast<std::size_t>(routers);
    return RunTogether(
        shares,
        [&](std::size_t index) {
            const auto [begin, end] = Share(answers.size(), shares, index);
            for (std::size_t i = begin; i < end; ++i) {
                // Counting a refused answer keeps Wait from blocking on an arrival that cannot
                // come.
                if (channel->PushMsg(answers[i], kTag) != kTaken) {
                    answers[i]->Release();
                    arrivals.Arrive();
                }
            }
        },
        [&](std::vector<std::thread>&) { arrivals.Wait(); });
}

double SendAsync(IBizChannel* biz, const std::vector<IEsbMessage*>& requests, const std::vector<int32_t>& sendIds,
                 CArrivalCounter& arrivals) {
    return RunTogether(
        sendIds.size(),
        [&](std::size_t index) {
            const auto [begin, end] = Share(requests.size(), sendIds.size(), index);
            for (std::size_t i = begin; i < end; ++i) {
                if (biz->ASYSend(requests[i], sendIds[index]) != kTaken) {
                    requests[i]->Release();
                    arrivals.Arrive();
                }
            }
        },
        [&](std::vector<std::thread>&) { arrivals.Wait(); });
}

void RunSyncSender(IBizChannel* biz, container::CMessageFactory& factory, SyncSender& sender) {
    // When answers are reused one message circulates, so `requests` needs just its first entry;
    // otherwise it needs at least `roundTrips` of them.
    IEsbMessage* reused = sender.reuseAnswers ? sender.requests.front() : nullptr;
    for (std::size_t i = 0; i < sender.roundTrips; ++i) {
        IEsbMessage* request = sender.reuseAnswers ? reused : sender.requests[i];
        bool sent = false;
        const Clock::time_point start = Clock::now();
        IEsbMessage* answer = biz->SYNSendRecvMsg(request, &sent, kSyncTimeoutMs);
        const Clock::time_point end = Clock::now();
        if (answer == nullptr) {
            ++sender.failures;
            // A request that was sent has left our hands even when no answer came, so it must not
            // be released here.
            if (!sent) {
                request->Release();  // still ours
            }
            reused = sender.reuseAnswers ? factory.NewMessage() : nullptr;
            continue;
        }
        // `i` counts failed round trips too, so a failure during warm-up uses up one of its
        // places.
        if (i >= sender.warmUp) {
            sender.latencies.Add(start, end);
        }
        if (sender.reuseAnswers) {
            reused = answer;
        } else {
            answer->Release();
        }
    }
    // A reusing sender still holds its last answer, which no further round trip will carry; in the
    // other mode this is null.
    if (reused != nullptr) {
        reused->Release();
    }
}

double RunSyncSenders(IBizChannel* biz, container::CMessageFactory& factory, std::vector<SyncSender>& senders) {
    return RunTogether(
        senders.size(), [&](std::size_t index) { RunSyncSender(biz, factory, senders[index]); }, JoinAll);
}

}  // namespace bench
