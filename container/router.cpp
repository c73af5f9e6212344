/*
 * Decides the fate of each request once, makes its answers while the request can still be read,
 * and only then lets the request go. The answers travel through File to a delivery lane or to the
 * held list, which feeds the same lanes through Queue when a test releases them. The lanes and the
 * injection calls meet in Push, where a channel takes an answer or the router releases it. Each
 * step that fails releases the answers it was given and counts them, so none is left without an
 * owner.
 */
#include "container/router.h"

#include <algorithm>

#include "container/routing_fields.h"
#include "container/thread_ticket.h"

namespace container {

namespace {

// Also the size of the arrays in SendMsg, so no plan may ask for more copies than this.
constexpr int32_t kDuplicateCopies = 2;
// A draw in [0, 1) from the top 53 bits, the precision of a double, so the
// same seed drops the same requests on every platform.
constexpr int kDrawShift = 64 - 53;
constexpr double kDrawScale = 0x1.0p-53;

double Draw(std::mt19937_64& dice) {
    return static_cast<double>(dice() >> kDrawShift) * kDrawScale;
}

}  // namespace

CRouter::CRouter(CMessageFactory& factory) : m_maker(factory) {
    for (std::unique_ptr<CDeliveryLane>& lane : m_lanes) {
        lane = std::make_unique<CDeliveryLane>(
            [this](const SPendingAnswer& entry) { Push(entry.channel, entry.answer); }, m_delayMs, m_changed);
    }
}

CRouter::~CRouter() {
    // The lanes stop first because their callback runs Push, which uses the tallies, the tag
    // counter and m_changed.
    for (std::unique_ptr<CDeliveryLane>& lane : m_lanes) {
        lane->Stop();
    }
    DropHeld();
}

// Threads may share a lane: tickets 2 and 6 both give lane 2.
uint32_t CRouter::LaneOfThisThread() noexcept {
    return ThreadTicket() % kLaneCount;
}

// Adds the lanes up one after another, so while other threads count, the total is not a snapshot
// of one moment.
int64_t CRouter::Sum(std::atomic<int64_t> SLaneTally::*counter) const noexcept {
    int64_t sum = 0;
    for (const SLaneTally& tally : m_tallies) {
        sum += (tally.*counter).load(std::memory_order_seq_cst);
    }
    return sum;
}

int32_t CRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    SLaneTally& tally = Tally();
    tally.requests.fetch_add(1, std::memory_order_relaxed);
    const bool registration = CAnswerMaker::IsRegistrationRequest(message);
    if (registration) {
        tally.registrationRequests.fetch_add(1, std::memory_order_relaxed);
    }
    // Without a message or somebody to answer there is nothing to accept.
    const Plan plan = message != nullptr && sender != nullptr ? PlanFor(registration) : Plan{Fate::kRefuse, 0};
    if (plan.fate == Fate::kRefuse) {
        tally.refused.fetch_add(1, std::memory_order_relaxed);
        return kRefused;
    }
    tally.accepted.fetch_add(1, std::memory_order_relaxed);
    if (plan.fate == Fate::kDrop) {
        TakeRequest(message);
        tally.dropped.fetch_add(1, std::memory_order_relaxed);
        return kAccepted;
    }
    // Every copy is made before the request goes, since each reads it.
    IEsbMessage* answers[kDuplicateCopies] = {};
    for (int32_t copy = 0; copy < plan.copies; ++copy) {
        answers[copy] = registration ? m_maker.RegistrationAnswer() : m_maker.AnswerTo(message);
    }
    TakeRequest(message);
    SPendingAnswer made[kDuplicateCopies];
    size_t count = 0;
    for (int32_t copy = 0; copy < plan.copies; ++copy) {
        // A copy that could not be made is counted and skipped; the other one still goes out, and
        // the request stays accepted.
        IEsbMessage* answer = answers[copy];
        if (answer == nullptr) {
            tally.answerFailures.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Read from the answer, since the request is already gone. The lane is fixed here too,
        // because a held answer may later be queued by a different thread.
        const int32_t sendId = registration ? 0 : ReadSendId(answer);
        made[count++] = SPendingAnswer{answer, sender, sendId, LaneOfThisThread()};
    }
    File(made, count, plan.fate == Fate::kHold);
    return kAccepted;
}

void CRouter::TakeRequest(IEsbMessage* request) noexcept {
    // The request ends here, handed to the router; a message of somebody
    // else's is simply released.
    if (CMessage* own = CMessage::From(request)) {
        own->HandOver(MessageState::kHandedToRouter);
    } else {
        request->Release();
    }
}

// The order of the checks sets the precedence: refusing beats dropping, and kDrop swallows
// registration requests as well. The mode is loaded once, so a change midway cannot mix two modes
// in one plan.
CRouter::Plan CRouter::PlanFor(bool registration) {
    const RouterMode mode = m_mode.load();
    if (mode == RouterMode::kRefuse || (registration && m_refuseRegistration.load())) {
        return {Fate::kRefuse, 0};
    }
    if (mode == RouterMode::kDrop) {
        return {Fate::kDrop, 0};
    }
    if (registration) {
        // The registration answer is never held or doubled: a channel needs
        // exactly one to become ready.
        return {m_answerRegistration.load() ? Fate::kQueue : Fate::kDrop, 1};
    }
    const double dropFraction = m_dropFraction.load();
    // Without a fraction no number is drawn, so such requests do not advance the seeded sequence.
    if (dropFraction > 0.0) {
        CMutexLock hold(m_diceLock);
        if (Draw(m_dropDice) < dropFraction) {
            return {Fate::kDrop, 0};
        }
    }
    return {mode == RouterMode::kHold ? Fate::kHold : Fate::kQueue, m_duplicate.load() ? kDuplicateCopies : 1};
}

void CRouter::File(const SPendingAnswer* answers, size_t count, bool hold) noexcept {
    if (count == 0) {
        return;
    }
    if (!hold) {
        Queue(answers, count);
        return;
    }
    // When the held list does not take the answers they still belong to the router, so they are
    // released and counted as failures.
    if (m_held.Hold(answers, count)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        answers[i].answer->Release();
    }
    Tally().answerFailures.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
}

// Needs at least one answer, and all of them for the same lane, since only the first one's lane is
// looked at.
void CRouter::Queue(const SPendingAnswer* answers, size_t count) noexcept {
    SLaneTally& tally = Tally();
    if (m_lanes[answers[0].lane]->File(answers, count)) {
        tally.answersQueued.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        answers[i].answer->Release();
    }
    tally.answerFailures.fetch_add(static_cast<int64_t>(count), std::memory_order_relaxed);
}

void CRouter::SetMode(RouterMode mode) {
    m_mode.store(mode);
}

RouterMode CRouter::Mode() const {
    return m_mode.load();
}

void CRouter::SetDuplicate(bool duplicate) {
    m_duplicate.store(duplicate);
}

void CRouter::SetDelayMs(int32_t delayMs) {
    m_delayMs.store(std::max(delayMs, 0));
}

void CRouter::SetDropFraction(double fraction) {
    m_dropFraction.store(std::clamp(fraction, 0.0, 1.0));
}

void CRouter::SetSeed(uint64_t seed) {
    CMutexLock hold(m_diceLock);
    m_dropDice.seed(seed);
}

void CRouter::SetAnswerRegistration(bool answer) {
    m_answerRegistration.store(answer);
}

void CRouter::SetRefuseRegistration(bool refuse) {
    m_refuseRegistration.store(refuse);
}

// The selector counts as it is asked: with count 2 and three answers held, it accepts at taken 0
// and 1 and declines at 2. A negative count is tested first, so it never reaches the cast to
// size_t.
size_t CRouter::DeliverHeld(int32_t count) {
    size_t taken = 0;
    return m_held.Release(
        [&taken, count](const SPendingAnswer&) { return count < 0 || taken++ < static_cast<size_t>(count); },
        [this](const SPendingAnswer& entry) { Queue(&entry, 1); });
}

size_t CRouter::DeliverHeldFor(int32_t sendId) {
    return m_held.Release([sendId](const SPendingAnswer& entry) { return entry.sendId == sendId; },
                          [this](const SPendingAnswer& entry) { Queue(&entry, 1); });
}

int32_t CRouter::PushAnswer(IMessageService* channel, int32_t sendId) {
    return Deliver(channel, m_maker.AnswerWithSendId(sendId));
}

int32_t CRouter::PushRegistrationAnswer(IMessageService* channel) {
    return Deliver(channel, m_maker.RegistrationAnswer());
}

// The message is checked first, so a failed make gives kNoMessage even when the channel is null
// too.
int32_t CRouter::Deliver(IMessageService* channel, IEsbMessage* message) {
    if (message == nullptr) {
        return kNoMessage;
    }
    if (channel == nullptr) {
        message->Release();
        return kNoChannel;
    }
    return Push(channel, message);
}

int32_t CRouter::Push(IMessageService* channel, IEsbMessage* answer) noexcept {
    // Tags start at 1, and a refused push uses one up as well. Once the channel has taken the
    // answer, it must not be touched here.
    const int32_t result = channel->PushMsg(answer, m_lastTag.fetch_add(1) + 1);
    if (result != qv::kPushTaken) {
        // A refusing channel leaves the answer with the router.
        answer->Release();
    }
    SLaneTally& tally = Tally();
    // Sequentially consistent, as m_changed needs.
    (result == qv::kPushTaken ? tally.answersDelivered : tally.answersRefusedByChannel)
        .fetch_add(1, std::memory_order_seq_cst);
    // Notified after the count has moved, so a woken waiter finds the new value.
    m_changed.Notify();
    return result;
}

// Compares with the total since construction; to wait for one more answer, pass the current
// AnswersDelivered() plus 1.
bool CRouter::AwaitDelivered(int64_t count, int32_t timeoutMs) const {
    return m_changed.Wait(timeoutMs, [this, count] { return AnswersDelivered() >= count; });
}

// Held answers do not count as work, so this can succeed while some still wait in the held list.
bool CRouter::AwaitIdle(int32_t timeoutMs) const {
    return m_changed.Wait(timeoutMs, [this] {
        return std::all_of(m_lanes.begin(), m_lanes.end(), [](const auto& lane) { return lane->Idle(); });
    });
}

}  // namespace container
