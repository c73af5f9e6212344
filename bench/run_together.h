// RunTogether: starts `threads` runs of `body(index)` behind one gate, so
// they all begin at the same moment, and answers the seconds from that
// moment (the first of them to pass the gate) until `finished(running)`
// returns on the calling thread (which may
// join the runs itself, or wait for something they bring about). Every run
// is joined before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "bench/latency_recorder.h"

namespace bench {

template <typename Body, typename Finished>
double RunTogether(std::size_t threads, Body body, Finished finished) {
    std::latch gate(static_cast<std::ptrdiff_t>(threads) + 1);
    // The moment counts from the first thread through the gate: the calling
    // thread may be scheduled out right after it and read the clock late.
    std::atomic<Clock::rep> firstThrough{Clock::time_point::max().time_since_epoch().count()};
    const auto noteStart = [&firstThrough] {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep seen = firstThrough.load();
        while (now < seen && !firstThrough.compare_exchange_weak(seen, now)) {
        }
    };
    std::vector<std::thread> running;
    running.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        running.emplace_back([&gate, &body, &noteStart, i] {
            gate.arrive_and_wait();
            noteStart();
            body(i);
        });
    }
    gate.arrive_and_wait();
    noteStart();
    const Clock::time_point start{Clock::duration{firstThrough.load()}};
    finished(running);
    const Clock::time_point end = Clock::now();
    for (std::thread& thread : running) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    return SecondsBetween(start, end);
}

// The finishing step that joins every run.
inline void JoinAll(std::vector<std::thread>& running) {
    for (std::thread& thread : running) {
        thread.join();
    }
}

// Share `index` of `shares` over `count` items: [first, second).
inline std::pair<std::size_t, std::size_t> Share(std::size_t count, std::size_t shares, std::size_t index) {
    return {count * index / shares, count * (index + 1) / shares};
}

}  // namespace bench
