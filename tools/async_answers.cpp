/*
 * Tracks each numbered send in one atomic slot that goes from zero to the sender's ordinal and
 * then to answered. A send takes its number from Stamp before it goes out; a refused one is handed
 * to Withdraw, and received answers go to Note. Slots change by atomic exchange or
 * compare-and-swap, so threads that meet on one number settle its count without a lock.
 */
#include "tools/async_answers.h"

#include "container/routing_fields.h"

namespace qvdemo {

// A negative count becomes zero capacity, and Stamp then refuses every request. The extra slot
// lets numbers start at 1.
CAsyncAnswers::CAsyncAnswers(int64_t sends)
    : m_capacity(sends > 0 ? sends : 0),
      m_sends(std::make_unique<std::atomic<uint16_t>[]>(static_cast<size_t>(m_capacity) + 1)) {}

int64_t CAsyncAnswers::Stamp(IEsbMessage* request, size_t plugin) noexcept {
    IEsbItem* routing = request != nullptr ? request->GetItem(container::kRoutingItem) : nullptr;
    if (routing == nullptr || plugin >= kMaxPlugins) {
        return 0;
    }
    const int64_t number = m_stamped.fetch_add(1) + 1;
    if (number > m_capacity) {
        // Gives the count back so that Accepted leaves this send out.
        m_stamped.fetch_sub(1);
        return 0;
    }
    // Recorded before the request goes: its answer may come before ASYSend returns.
    m_sends[number].store(static_cast<uint16_t>(plugin + 1));
    if (routing->SetInt(static_cast<int32_t>(number), kNumberIndex) != 0) {
        Withdraw(number);
        return 0;
    }
    return number;
}

void CAsyncAnswers::Withdraw(int64_t number) noexcept {
    if (number <= 0 || number > m_capacity) {
        return;
    }
    // Whatever arrived for a refused send was not its answer.
    if ((m_sends[number].exchange(0) & kAnswered) != 0) {
        --m_distinct;
        ++m_foreign;
    }
    ++m_withdrawn;
}

void CAsyncAnswers::Note(IEsbMessage* answer, size_t plugin) noexcept {
    IEsbItem* routing = answer->GetItem(container::kRoutingItem);
    const int64_t number = routing != nullptr ? routing->GetInt(kNumberIndex) : 0;
    if (number <= 0 || number > m_capacity) {
        ++m_foreign;
        return;
    }
    std::atomic<uint16_t>& send = m_sends[number];
    uint16_t state = send.load();
    while (true) {
        // A withdrawn slot holds 0 and plugin + 1 is at least 1, so late answers to refused sends
        // end here too.
        if (static_cast<size_t>(state & kOrdinalMask) != plugin + 1) {
            ++m_foreign;
            return;
        }
        if ((state & kAnswered) != 0) {
            ++m_duplicates;
            return;
        }
        // On failure state is reloaded and both checks run again. If two answers race for plug-in
        // 2's send, one turns 3 into 0x8003 and the other then counts as a duplicate.
        if (send.compare_exchange_weak(state, static_cast<uint16_t>(state | kAnswered))) {
            ++m_distinct;
            return;
        }
    }
}

}  // namespace qvdemo
