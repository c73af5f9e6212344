// CRouter: the container's router, with switchable behaviour. By default it
// answers every request itself (loopback): the registration request with the
// registration answer, every other request with an answer that carries the
// request's routing values back. Tests switch it to refuse, hold answers
// until they release them, drop, duplicate, delay or drop a seeded fraction.
//
// Owned by a test or the demo; AddRef and Release answer 1. A request the
// router accepted ends at once, handed to the router (MessageState); answers are its own until a
// channel's PushMsg takes one. One delivery thread, started by the
// constructor and joined by the destructor, pushes queued answers in order;
// whatever is still queued or held at destruction is released. Any thread
// may call any operation, except that no call may overlap the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "container/answer_maker.h"
#include "container/message_factory.h"
#include "host/channel_interfaces.h"
#include "host/services.h"

namespace container {

enum class RouterMode {
    kLoopback,  // accept and answer
    kRefuse,    // answer kRefused; the sender keeps its message
    kHold,      // as kLoopback, but business answers wait in the held list
    kDrop,      // accept and release, never answer
};

class CRouter final : public IRouter {
public:
    static constexpr int32_t kAccepted = 0;
    static constexpr int32_t kRefused = 1;
    // What the injection calls answer when they have nothing to push with.
    static constexpr int32_t kNoChannel = -1;
    static constexpr int32_t kNoMessage = -2;

    explicit CRouter(CMessageFactory& factory);
    ~CRouter();
    CRouter(const CRouter&) = delete;
    CRouter& operator=(const CRouter&) = delete;

    // Answers no interface: stores null and returns 0.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override;
    int32_t Release() noexcept override;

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
    // The delivery thread waits this long before each push; 0 (default) or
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
    size_t HeldCount() const;
    std::vector<int32_t> HeldSendIds() const;
    // Blocks until at least `count` answers are held; false when the
    // time-out (negative: none, 0: only look) passes first.
    bool AwaitHeld(size_t count, int32_t timeoutMs) const;
    // The `count` oldest; a negative count delivers all.
    size_t DeliverHeld(int32_t count);
    // Every held answer carrying this send ID.
    size_t DeliverHeldFor(int32_t sendId);
    // Releases every held answer undelivered.
    size_t DropHeld();

    // Injection: each pushes into `channel` now, on the caller's thread, and
    // answers PushMsg's result; an answer the channel refuses is released.
    // An answer carrying `sendId` as its send ID.
    int32_t PushAnswer(IMessageService* channel, int32_t sendId);
    int32_t PushRegistrationAnswer(IMessageService* channel);
    // A message the test built; the router owns it from the call on, and
    // releases it when it cannot push it.
    int32_t Deliver(IMessageService* channel, IEsbMessage* message);

    int64_t Requests() const noexcept { return m_requests.load(); }
    int64_t Accepted() const noexcept { return m_accepted.load(); }
    int64_t Refused() const noexcept { return m_refused.load(); }
    // Registration requests seen, whatever became of them.
    int64_t RegistrationRequests() const noexcept { return m_registrationRequests.load(); }
    // Answers put into the delivery queue, held ones once delivered.
    int64_t AnswersQueued() const noexcept { return m_answersQueued.load(); }
    // Pushes of the delivery thread and of the injection calls that PushMsg
    // answered 0, and those it refused (their answers released).
    int64_t AnswersDelivered() const noexcept { return m_answersDelivered.load(); }
    int64_t AnswersRefusedByChannel() const noexcept { return m_answersRefusedByChannel.load(); }
    // Accepted requests released unanswered on purpose: kDrop, the drop
    // fraction, an unanswered registration.
    int64_t Dropped() const noexcept { return m_dropped.load(); }
    // Answers not made or not kept for want of memory or a message.
    int64_t AnswerFailures() const noexcept { return m_answerFailures.load(); }

    // Sync points, with the time-out rule of AwaitHeld.
    bool AwaitDelivered(int64_t count, int32_t timeoutMs) const;
    // Nothing queued and the delivery thread not busy with an answer.
    bool AwaitIdle(int32_t timeoutMs) const;

private:
    struct Pending {
        IEsbMessage* answer;
        IMessageService* channel;
        int32_t sendId;
    };
    enum class Fate { kRefuse, kDrop, kQueue, kHold };
    struct Plan {
        Fate fate;
        int32_t copies;
    };

    // Reads the switches (and rolls the drop generator) for one request.
    Plan PlanFor(bool registration);
    // Puts an answer on the delivery queue or the held list; releases it
    // when it cannot.
    void File(const Pending& entry, bool hold) noexcept;
    // Moves the held entries chosen by `take` to the delivery queue.
    template <typename Take>
    size_t ReleaseHeld(Take take);
    // Pushes one answer the router owns and counts the outcome.
    int32_t Push(IMessageService* channel, IEsbMessage* answer) noexcept;
    void DeliveryLoop() noexcept;
    // Ends an accepted request: the router owns it now.
    static void TakeRequest(IEsbMessage* request) noexcept;

    CAnswerMaker m_maker;
    // Guards everything below but the counters. Notifications are made
    // under it, so a woken waiter never races the notifier's last step.
    mutable std::mutex m_lock;
    std::condition_variable m_work;             // an answer was queued, or stop
    mutable std::condition_variable m_changed;  // held, delivered or idle moved
    std::deque<Pending> m_waiting;
    std::deque<Pending> m_held;
    bool m_pushing = false;
    bool m_stopping = false;
    RouterMode m_mode = RouterMode::kLoopback;
    bool m_duplicate = false;
    int32_t m_delayMs = 0;
    double m_dropFraction = 0.0;
    std::mt19937_64 m_dropDice;
    bool m_answerRegistration = true;
    bool m_refuseRegistration = false;

    std::atomic<uint64_t> m_lastTag{0};
    std::atomic<int64_t> m_requests{0};
    std::atomic<int64_t> m_accepted{0};
    std::atomic<int64_t> m_refused{0};
    std::atomic<int64_t> m_registrationRequests{0};
    std::atomic<int64_t> m_answersQueued{0};
    std::atomic<int64_t> m_answersDelivered{0};
    std::atomic<int64_t> m_answersRefusedByChannel{0};
    std::atomic<int64_t> m_dropped{0};
    std::atomic<int64_t> m_answerFailures{0};

    // Last, so that it starts after every member it uses exists.
    std::thread m_deliveryThread;
};

}  // namespace container
