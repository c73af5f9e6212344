/*
 * Plays the container's side in memory: a request enters SendMsg, which builds an answer and
 * pushes it straight back through the sender's PushMsg. Queues made by the factory guard their
 * entries with a lock and wake one waiter per push. The factory's own list has no lock, so calls
 * that make or free queues must not overlap.
 */
#include "mini_container.h"

#include <algorithm>
#include <chrono>

#include <qv/host/channel_interfaces.h>

IEsbMessage* CMiniQueue::Pop(int32_t timeoutMs, uint64_t* tag) noexcept {
    std::unique_lock<std::mutex> hold(m_lock);
    const auto ready = [this] { return !m_entries.empty(); };
    // A negative time-out waits without limit; zero only checks what is already there.
    if (timeoutMs < 0) {
        m_pushed.wait(hold, ready);
    } else if (!m_pushed.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready)) {
        return nullptr;
    }
    const auto [message, pushedTag] = m_entries.front();
    m_entries.pop_front();
    if (tag != nullptr) {
        *tag = pushedTag;
    }
    return message;
}

int32_t CMiniQueue::Push(IEsbMessage* message, uint64_t tag) noexcept {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_entries.emplace_back(message, tag);
    }
    // Signalled after the lock is dropped, so the woken thread need not wait for it.
    m_pushed.notify_one();
    return 0;
}

int32_t CMiniQueue::Count() noexcept {
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int32_t>(m_entries.size());
}

CMiniQueue::~CMiniQueue() {
    for (const auto& entry : m_entries) {
        // Push accepts null messages, so an entry left behind may hold one.
        if (entry.first != nullptr) {
            entry.first->Release();
        }
    }
}

IMsgQueue* CMiniFactory::NewQueue() noexcept {
    m_queues.push_back(std::make_unique<CMiniQueue>());
    return m_queues.back().get();
}

void CMiniFactory::FreeQueue(IMsgQueue* queue) noexcept {
    // Erasing the owning pointer destroys the queue, which releases its remaining messages; a
    // pointer not in the list changes nothing.
    m_queues.erase(
        std::remove_if(m_queues.begin(), m_queues.end(), [&](const auto& own) { return own.get() == queue; }),
        m_queues.end());
}

int32_t CMiniRouter::SendMsg(IEsbMessage* message, IMessageService* sender) noexcept {
    auto* request = static_cast<CMiniMessage*>(message);
    auto* answer = new CMiniMessage;
    if (request->IsRegistration()) {
        answer->GetItem(qv::kAnswerKindItem)->SetInt(qv::kRegistrationAnswerMark, 0);
        answer->GetItem(qv::kAnswerStateItem)->SetInt(qv::kRegistrationAnswerMark, 0);
    } else {
        // The send ID must be copied before the request is released, since Release deletes it.
        // SetInt takes the value first and the index second.
        const int32_t sendId = request->GetItem(qv::kRoutingItem)->GetInt(qv::kRoutingSendId);
        answer->GetItem(qv::kRoutingItem)->SetInt(sendId, qv::kRoutingSendId);
    }
    request->Release();  // the router took it
    // A non-zero result means the channel did not take the answer, so it is still owned here.
    if (sender->PushMsg(answer, 0) != 0) {
        answer->Release();
    }
    // Zero even when the answer was refused: the request is already gone, and a failure would make
    // OnStart, for one, release it again.
    return 0;
}

ICfgNode* CMiniCfgNode::Child(const char* name) noexcept {
    const auto found = m_children.find(name);
    // Map nodes do not move, so this pointer stays valid when more children are added.
    return found != m_children.end() ? &found->second : nullptr;
}

const char* CMiniCfgNode::Attr(const char* name) noexcept {
    const auto found = m_attrs.find(name);
    // The text belongs to the node and holds only until the attribute is set again.
    return found != m_attrs.end() ? found->second.c_str() : nullptr;
}
