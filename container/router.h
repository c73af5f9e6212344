// CRouter: the container's router, with switchable behaviour. By default it
// answers every request itself (loopback): the registration request with the
// registration answer, every other request with an answer that carries the
// request's routing values back. Tests switch it to refuse, hold answers
// until they release them, drop, duplicate, delay or drop a seeded fraction.
//
// Owned by a test or the demo; AddRef and Release answer 1. A request the
// router accepted ends at once, handed to the router (MessageState); answers
// are its own until a channel's PushMsg takes one. Answers go out through
// kLaneCount delivery lanes (CDeliveryLane), each a thread started by the
// constructor and joined by the destructor; the answers to one sending
// thread all take the same lane and leave in the order they were made.
// Whatever is still queued or held at destruction is released. Any thread
// may call any operation, except that no call may overlap the destructor.
//
// The loopback path takes no lock of the router's: the switches are atomics,
// the counters are kept per lane and summed when read, and the lanes have
// their own locks. Only the drop generator and the held list (CHeldAnswers)
// have locks.
#pragma once

#include <atomic>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "container/answer_maker.h"
#include "container/change_signal.h"
#include "container/delivery_lane.h"
#include "container/held_answers.h"
#include "container/message_factory.h"
#include "container/mutex.h"
#include "container/uncounted.h"
#include "host/channel_interfaces.h"
#include "host/os/cache_line.h"
#include "host/services.h"

namespace container {

enum class RouterMode {
    kLoopback,  // accept and answer
    kRefuse,    // answer kRefused; the sender keeps its message
    kHold,      // as kLoopback, but business answers wait in the held list
    kDrop,      // accept and release, never answer
};

class CRouter final : public CUncounted<IRouter> {
public:
    static constexpr int32_t kAccepted = qv::kRouterAccepted;
    static constexpr int32_t kRefused = qv::kRouterRefused;
    // What the injection calls answer when they have nothing to push with.
    static constexpr int32_t kNoChannel = -1;
    static constexpr int32_t kNoMessage = -2;

    explicit CRouter(CMessageFactory& factory);
    ~CRouter();
    CRouter(const CRouter&) = delete;
    CRouter& operator=(const CRouter&) = delete;

    // Decides by the current switches on the caller's thread. kAccepted: the
    // router took the message (and has already released it); kRefused for a
    // null message or sender, in kRefuse mode, or for a refused registration:
    // the sender keeps its message, untouched.
    int32_t SendMsg(IEsbMessage* message, IMessageService* sender) noexcept override;

    // Switches; each applies to the requests that arrive after it.
    void SetMode(RouterMode mode);
    RouterMode Mode() const;
    // Every business answer goes out twice, as two separate messages.
    void SetDuplicate(bool duplicate);
    // The delivery lanes wait this long before each push; 0 (default) or
    // less: no wait. Destruction cuts a wait short.
    void SetDelayMs(int32_t delayMs);
    // Drops this fraction (0 to 1) of business requests without an answer,
    // decided by a generator that SetSeed restarts.
    void SetDropFraction(double fraction);
    void SetSeed(uint64_t seed);
    // Off: the registration request is accepted and released, never answered.
    void SetAnswerRegistration(bool answer);
    // On: the registration request is refused; business requests are not.
    void SetRefuseRegistration(bool refuse);

    // Held answers (kHold), oldest first. Answers leaving the held list go
    // to the back of the delivery queue; each call answers how many did.
    size_t HeldCount() const { return m_held.Count(); }
    std::vector<int32_t> HeldSendIds() const { return m_held.SendIds(); }
    // Blocks until at least `count` answers are held; false when the
    // time-out (negative: none, 0: only look) passes first.
    bool AwaitHeld(size_t count, int32_t timeoutMs) const { return m_held.Await(count, timeoutMs); }
    // The `count` oldest; a negative count delivers all.
    size_t DeliverHeld(int32_t count);
    // Every held answer carrying this send ID.
    size_t DeliverHeldFor(int32_t sendId);
    // Releases every held answer undelivered.
    size_t DropHeld() { return m_held.Drop(); }

    // Injection: each pushes into `channel` now, on the caller's thread, and
    // answers PushMsg's result; an answer the channel refuses is released.
    // An answer carrying `sendId` as its send ID.
    int32_t PushAnswer(IMessageService* channel, int32_t sendId);
    int32_t PushRegistrationAnswer(IMessageService* channel);
    // A message the test built; the router owns it from the call on, and
    // releases it when it cannot push it.
    int32_t Deliver(IMessageService* channel, IEsbMessage* message);

    int64_t Requests() const noexcept { return Sum(&SLaneTally::requests); }
    int64_t Accepted() const noexcept { return Sum(&SLaneTally::accepted); }
    int64_t Refused() const noexcept { return Sum(&SLaneTally::refused); }
    // Registration requests seen, whatever became of them.
    int64_t RegistrationRequests() const noexcept { return Sum(&SLaneTally::registrationRequests); }
    // Answers put into a delivery lane, held ones once delivered.
    int64_t AnswersQueued() const noexcept { return Sum(&SLaneTally::answersQueued); }
    // Pushes of the delivery lanes and of the injection calls that PushMsg
    // answered 0, and those it refused (their answers released).
    int64_t AnswersDelivered() const noexcept { return Sum(&SLaneTally::answersDelivered); }
    int64_t AnswersRefusedByChannel() const noexcept { return Sum(&SLaneTally::answersRefusedByChannel); }
    // Accepted requests released unanswered on purpose: kDrop, the drop
    // fraction, an unanswered registration.
    int64_t Dropped() const noexcept { return Sum(&SLaneTally::dropped); }
    // Answers not made or not kept for want of memory or a message.
    int64_t AnswerFailures() const noexcept { return Sum(&SLaneTally::answerFailures); }

    // Sync points, with the time-out rule of AwaitHeld.
    bool AwaitDelivered(int64_t count, int32_t timeoutMs) const;
    // Nothing queued and no lane busy with an answer.
    bool AwaitIdle(int32_t timeoutMs) const;

    static constexpr uint32_t kLaneCount = 4;

private:
    enum class Fate { kRefuse, kDrop, kQueue, kHold };
    struct Plan {
        Fate fate;
        int32_t copies;
    };
    // The counters, one set per lane: a thread counts into the set of its
    // own lane, so threads on different lanes never share a cache line.
    struct SLaneTally {
        // Counted by senders.
        alignas(qv::kCacheLineSize) std::atomic<int64_t> requests{0};
        std::atomic<int64_t> accepted{0};
        std::atomic<int64_t> refused{0};
        std::atomic<int64_t> registrationRequests{0};
        std::atomic<int64_t> answersQueued{0};
        std::atomic<int64_t> dropped{0};
        std::atomic<int64_t> answerFailures{0};
        // Counted by pushers.
        alignas(qv::kCacheLineSize) std::atomic<int64_t> answersDelivered{0};
        std::atomic<int64_t> answersRefusedByChannel{0};
    };

    // The lane of the calling thread, the same on every call.
    static uint32_t LaneOfThisThread() noexcept;
    SLaneTally& Tally() noexcept { return m_tallies[LaneOfThisThread()]; }
    int64_t Sum(std::atomic<int64_t> SLaneTally::*counter) const noexcept;

    // Reads the switches (and rolls the drop generator) for one request.
    Plan PlanFor(bool registration);
    // Puts answers on their lane or the held list; releases them when it
    // cannot.
    void File(const SPendingAnswer* answers, size_t count, bool hold) noexcept;
    // Files answers to their lane, counting them queued; releases them when
    // it cannot.
    void Queue(const SPendingAnswer* answers, size_t count) noexcept;
    // Pushes one answer the router owns and counts the outcome.
    int32_t Push(IMessageService* channel, IEsbMessage* answer) noexcept;
    // Ends an accepted request: the router owns it now.
    static void TakeRequest(IEsbMessage* request) noexcept;

    CAnswerMaker m_maker;
    std::atomic<RouterMode> m_mode{RouterMode::kLoopback};
    std::atomic<bool> m_duplicate{false};
    std::atomic<int32_t> m_delayMs{0};
    std::atomic<double> m_dropFraction{0.0};
    std::atomic<bool> m_answerRegistration{true};
    std::atomic<bool> m_refuseRegistration{false};
    CMutex m_diceLock;  // taken only while a drop fraction is set
    std::mt19937_64 m_dropDice QV_GUARDED_BY(m_diceLock);

    // Held, delivered or idle moved.
    CChangeSignal m_changed;
    // Held answers (kHold), oldest first.
    CHeldAnswers m_held{m_changed};

    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_lastTag{0};
    std::array<SLaneTally, kLaneCount> m_tallies;
    // Last, so that their threads start after every member they use exists.
    std::array<std::unique_ptr<CDeliveryLane>, kLaneCount> m_lanes;
};

}  // namespace container
