// CArrivalCounter: counts arrivals on any number of threads and wakes the
// one measuring thread when the expected number has arrived.
//
// Each arriving thread counts on a cache line of its own (threads beyond
// kThreadLines share lines) and adds its count to a shared total only once
// per kFlushEvery arrivals, so counting adds no line that every arrival
// writes. The waiter sleeps until the flushed total comes within what the
// lines may still hold; from then on, the exact tail, every arrival sums
// the lines, so the last one ends the wait at once, and the waiter also
// sums them in short steps for an arrival that missed the switch.
//
// Expect and Wait on the measuring thread; Arrive on any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/os/cache_line.h"

namespace bench {

class CArrivalCounter {
public:
    static constexpr std::size_t kThreadLines = 16;

    // Before the arrivals start.
    void Expect(uint64_t count) {
        m_expected = count;
        for (ThreadLine& line : m_lines) {
            line.arrived.store(0, std::memory_order_relaxed);
        }
        m_flushed.store(0, std::memory_order_relaxed);
        m_exactTail.store(false, std::memory_order_relaxed);
        m_nearEnd.store(count <= kUnflushedAtMost, std::memory_order_relaxed);
        m_complete.store(count == 0, std::memory_order_release);
    }
    void Arrive() {
        const uint64_t mine = m_lines[LineOfThisThread()].arrived.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (m_exactTail.load(std::memory_order_seq_cst)) {
            if (Arrived() >= m_expected) {
                Finish();
            }
        } else if (mine % kFlushEvery == 0) {
            Flush();
        }
    }
    uint64_t Arrived() const {
        uint64_t arrived = 0;
        for (const ThreadLine& line : m_lines) {
            arrived += line.arrived.load(std::memory_order_seq_cst);
        }
        return arrived;
    }
    bool Complete() const { return m_complete.load(std::memory_order_acquire) || Arrived() >= m_expected; }
    void Wait() {
        m_nearEnd.wait(false, std::memory_order_acquire);
        m_exactTail.store(true, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_complete.load(std::memory_order_acquire) && Arrived() < m_expected) {
            m_finished.wait_for(hold, kLookInterval);
        }
    }

private:
    static constexpr uint64_t kFlushEvery = 256;
    static constexpr uint64_t kUnflushedAtMost = kThreadLines * kFlushEvery;
    static constexpr auto kLookInterval = std::chrono::microseconds(50);

    struct alignas(qv::kCacheLineSize) ThreadLine {
        std::atomic<uint64_t> arrived{0};
    };

    static std::size_t LineOfThisThread() {
        static std::atomic<std::size_t> nextLine{0};
        thread_local const std::size_t line = nextLine.fetch_add(1, std::memory_order_relaxed) % kThreadLines;
        return line;
    }
    void Flush() {
        const uint64_t flushed = m_flushed.fetch_add(kFlushEvery, std::memory_order_relaxed) + kFlushEvery;
        if (flushed + kUnflushedAtMost >= m_expected && !m_nearEnd.exchange(true, std::memory_order_release)) {
            m_nearEnd.notify_one();
        }
    }
    void Finish() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_complete.store(true, std::memory_order_release);
        }
        m_finished.notify_one();
    }

    std::array<ThreadLine, kThreadLines> m_lines;
    uint64_t m_expected = 0;
    // Written once per kFlushEvery arrivals of a line.
    alignas(qv::kCacheLineSize) std::atomic<uint64_t> m_flushed{0};
    // Read by every arrival, written once per run.
    alignas(qv::kCacheLineSize) std::atomic<bool> m_exactTail{false};
    std::atomic<bool> m_nearEnd{false};
    std::atomic<bool> m_complete{false};
    std::mutex m_lock;
    std::condition_variable m_finished;
};

}  // namespace bench
