// CArrivalCounter: counts arrivals on any number of threads and wakes the
// one measuring thread when the expected number has arrived. The last
// arrival raises a flag and notifies it, so the waiter sleeps instead of
// spinning beside the threads it measures.
#pragma once

#include <atomic>
#include <cstdint>

namespace bench {

class CArrivalCounter {
public:
    // Before the arrivals start.
    void Expect(uint64_t count) {
        m_expected = count;
        m_arrived.store(0, std::memory_order_relaxed);
        m_complete.store(count == 0, std::memory_order_release);
    }
    void Arrive() {
        if (m_arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == m_expected) {
            m_complete.store(true, std::memory_order_release);
            m_complete.notify_one();
        }
    }
    uint64_t Arrived() const { return m_arrived.load(std::memory_order_acquire); }
    bool Complete() const { return m_complete.load(std::memory_order_acquire); }
    void Wait() const { m_complete.wait(false, std::memory_order_acquire); }

private:
    uint64_t m_expected = 0;
    std::atomic<uint64_t> m_arrived{0};
    std::atomic<bool> m_complete{false};
};

}  // namespace bench
