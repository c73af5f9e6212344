#include "container/router.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "container/known_answers.h"
#include "container/routing_fields.h"
#include "container/wait_until.h"

namespace container {

namespace {

constexpr int32_t kPushTaken = 0;
constexpr int32_t kDuplicateCopies = 2;
// A draw in [0, 1) from the top 53 bits, the precision of a double, so the
// same seed drops the same requests on every platform.
constexpr int kDrawShift = 64 - 53;
constexpr double kDrawScale = 0x1.0p-53;

double Draw(std::mt19937_64& dice) {
    return static_cast<double>(dice() >> kDrawShift) * kDrawScale;
}

}  // namespace

CRouter::CRouter(CMessageFactory& factory) : m_maker(factory), m_deliveryThread([this] { DeliveryLoop(); }) {}

CRouter::~CRouter() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
        m_work.notify_all();
    }
    m_deliveryThread.join();
    // The thread is gone, so nothing else touches the lists any more.
    for (const Pending& entry : m_waiting) {
        entry.answer->Release();
    }
    DropHeld();
}

int32_t CRouter::QueryInterface(const char* /*id*/, IKnown** out) noexcept {
    return AnswerNoInterface(out);
}

int32_t CRouter::AddRef() noexcept {
    return kNotCounted;
}

int32_t CRouter::Release() noexcept {
    return kNotCounted;
}

int32_t CRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    ++m_requests;
    const bool registration = CAnswerMaker::IsRegistrationRequest(message);
    if (registration) {
        ++m_registrationRequests;
    }
    // Without a message or somebody to answer there is nothing to accept.
    const Plan plan = message != nullptr && sender != nullptr ? PlanFor(registration) : Plan{Fate::kRefuse, 0};
    if (plan.fate == Fate::kRefuse) {
        ++m_refused;
        return kRefused;
    }
    ++m_accepted;
    if (plan.fate == Fate::kDrop) {
        TakeRequest(message);
        ++m_dropped;
        return kAccepted;
    }
    // Every copy is made before the request goes, since each reads it.
    IEsbMessage* answers[kDuplicateCopies] = {};
    for (int32_t copy = 0; copy < plan.copies; ++copy) {
        answers[copy] = registration ? m_maker.RegistrationAnswer() : m_maker.AnswerTo(message);
    }
    TakeRequest(message);
    for (int32_t copy = 0; copy < plan.copies; ++copy) {
        IEsbMessage* answer = answers[copy];
        if (answer == nullptr) {
            ++m_answerFailures;
            continue;
        }
        const int32_t sendId = registration ? 0 : ReadSendId(answer);
        File(Pending{answer, sender, sendId}, plan.fate == Fate::kHold);
    }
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

CRouter::Plan CRouter::PlanFor(bool registration) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_mode == RouterMode::kRefuse || (registration && m_refuseRegistration)) {
        return {Fate::kRefuse, 0};
    }
    if (m_mode == RouterMode::kDrop) {
        return {Fate::kDrop, 0};
    }
    if (registration) {
        // The registration answer is never held or doubled: a channel needs
        // exactly one to become ready.
        return {m_answerRegistration ? Fate::kQueue : Fate::kDrop, 1};
    }
    if (m_dropFraction > 0.0 && Draw(m_dropDice) < m_dropFraction) {
        return {Fate::kDrop, 0};
    }
    return {m_mode == RouterMode::kHold ? Fate::kHold : Fate::kQueue, m_duplicate ? kDuplicateCopies : 1};
}

void CRouter::File(const Pending& entry, bool hold) noexcept {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        try {
            (hold ? m_held : m_waiting).push_back(entry);
            if (!hold) {
                ++m_answersQueued;
            }
            (hold ? m_changed : m_work).notify_all();
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    entry.answer->Release();
    ++m_answerFailures;
}

void CRouter::SetMode(RouterMode mode) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_mode = mode;
}

RouterMode CRouter::Mode() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_mode;
}

void CRouter::SetDuplicate(bool duplicate) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_duplicate = duplicate;
}

void CRouter::SetDelayMs(int32_t delayMs) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_delayMs = std::max(delayMs, 0);
}

void CRouter::SetDropFraction(double fraction) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dropFraction = std::clamp(fraction, 0.0, 1.0);
}

void CRouter::SetSeed(uint64_t seed) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_dropDice.seed(seed);
}

void CRouter::SetAnswerRegistration(bool answer) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answerRegistration = answer;
}

void CRouter::SetRefuseRegistration(bool refuse) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_refuseRegistration = refuse;
}

size_t CRouter::HeldCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_held.size();
}

std::vector<int32_t> CRouter::HeldSendIds() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<int32_t> sendIds;
    for (const Pending& entry : m_held) {
        sendIds.push_back(entry.sendId);
    }
    return sendIds;
}

bool CRouter::AwaitHeld(size_t count, int32_t timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return WaitUntil(m_changed, hold, timeoutMs, [this, count] { return m_held.size() >= count; });
}

size_t CRouter::DeliverHeld(int32_t count) {
    size_t taken = 0;
    return ReleaseHeld([&taken, count](const Pending&) { return count < 0 || taken++ < static_cast<size_t>(count); });
}

size_t CRouter::DeliverHeldFor(int32_t sendId) {
    return ReleaseHeld([sendId](const Pending& entry) { return entry.sendId == sendId; });
}

template <typename Take>
size_t CRouter::ReleaseHeld(Take take) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Kept entries keep their order, and so do the moved ones.
    std::deque<Pending> kept;
    size_t moved = 0;
    for (const Pending& entry : m_held) {
        if (take(entry)) {
            m_waiting.push_back(entry);
            ++m_answersQueued;
            ++moved;
        } else {
            kept.push_back(entry);
        }
    }
    m_held.swap(kept);
    m_work.notify_all();
    m_changed.notify_all();
    return moved;
}

size_t CRouter::DropHeld() {
    std::deque<Pending> dropped;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        dropped.swap(m_held);
        m_changed.notify_all();
    }
    for (const Pending& entry : dropped) {
        entry.answer->Release();
    }
    return dropped.size();
}

int32_t CRouter::PushAnswer(IMessageService* channel, int32_t sendId) {
    return Deliver(channel, m_maker.AnswerWithSendId(sendId));
}

int32_t CRouter::PushRegistrationAnswer(IMessageService* channel) {
    return Deliver(channel, m_maker.RegistrationAnswer());
}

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
    const int32_t result = channel->PushMsg(answer, ++m_lastTag);
    if (result != kPushTaken) {
        // A refusing channel leaves the answer with the router.
        answer->Release();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    ++(result == kPushTaken ? m_answersDelivered : m_answersRefusedByChannel);
    m_changed.notify_all();
    return result;
}

bool CRouter::AwaitDelivered(int64_t count, int32_t timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return WaitUntil(m_changed, hold, timeoutMs, [this, count] { return AnswersDelivered() >= count; });
}

bool CRouter::AwaitIdle(int32_t timeoutMs) const {
    std::unique_lock<std::mutex> hold(m_lock);
    return WaitUntil(m_changed, hold, timeoutMs, [this] { return m_waiting.empty() && !m_pushing; });
}

void CRouter::DeliveryLoop() noexcept {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_work.wait(hold, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_stopping) {
            return;
        }
        const Pending next = m_waiting.front();
        m_waiting.pop_front();
        // Busy from here, so AwaitIdle does not see an empty queue while
        // the last answer is still on its way.
        m_pushing = true;
        if (m_delayMs > 0 &&
            m_work.wait_for(hold, std::chrono::milliseconds(m_delayMs), [this] { return m_stopping; })) {
            next.answer->Release();
            return;
        }
        // No lock across PushMsg: the channel may call back into the router.
        hold.unlock();
        Push(next.channel, next.answer);
        hold.lock();
        m_pushing = false;
        m_changed.notify_all();
    }
}

}  // namespace container
