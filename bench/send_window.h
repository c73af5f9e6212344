// CSendWindow: bounds one asynchronous sender's requests in flight. The
// sender reserves a place before each send; the answer's arrival, on the
// thread that delivers answers, frees it and counts at the arrival counter
// the senders share. RunWindowed runs such senders together.
//
// Reserve on the sender's thread only; Arrive on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <semaphore>
#include <thread>

#include "bench/arrival_counter.h"
#include "bench/harness.h"
#include "bench/run_together.h"

namespace bench {

// Generous: an answer that takes this long was lost, not slow.
inline constexpr auto kAnswerGuard = std::chrono::seconds(10);

class CSendWindow {
public:
    CSendWindow(std::ptrdiff_t outstanding, CArrivalCounter& arrivals) : m_free(outstanding), m_arrivals(&arrivals) {}

    // False when no place came free within the hang guard.
    bool Reserve() { return m_free.try_acquire_for(kAnswerGuard); }
    void Arrive() {
        m_free.release();
        m_arrivals->Arrive();
    }

private:
    std::counting_semaphore<> m_free;
    CArrivalCounter* m_arrivals;
};

// Once the senders are joined: waits for the answers still in flight; false
// when they did not all arrive within the hang guard. Polls only for the
// last few answers, so it stays out of the measured traffic's way.
inline bool AwaitLastAnswers(const CArrivalCounter& arrivals) {
    constexpr auto kPoll = std::chrono::microseconds(20);
    const Clock::time_point deadline = Clock::now() + kAnswerGuard;
    while (!arrivals.Complete()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// One thread per window sends its share of `requests` with `send(window,
// request)`, true when the request was taken; answers must reach the
// window's Arrive. `abandon(request)` is called for each request left
// unsent when answers stop coming. Figure: rt/s from the start to the last
// answer; failures are told on stderr, naming `what`.
template <typename Send, typename Abandon>
Figures RunWindowed(std::deque<CSendWindow>& windows, CArrivalCounter& arrivals, std::size_t requests, Send send,
                    Abandon abandon, const char* what) {
    arrivals.Expect(requests);
    std::atomic<std::size_t> failures{0};
    const double seconds = RunTogether(
        windows.size(),
        [&](std::size_t index) {
            const auto [begin, end] = Share(requests, windows.size(), index);
            for (std::size_t i = begin; i < end; ++i) {
                if (!windows[index].Reserve()) {
                    for (std::size_t unsent = i; unsent < end; ++unsent) {
                        abandon(unsent);
                    }
                    failures += end - i;
                    return;
                }
                if (!send(index, i)) {
                    ++failures;
                    windows[index].Arrive();
                }
            }
        },
        [&](std::vector<std::thread>& running) {
            JoinAll(running);
            if (!AwaitLastAnswers(arrivals)) {
                ++failures;
            }
        });
    if (failures > 0) {
        std::fprintf(stderr, "qvbench: %zu %s request(s) or answer(s) failed\n", failures.load(), what);
    }
    return {{"rt/s", seconds > 0.0 ? static_cast<double>(requests - failures) / seconds : 0.0}};
}

}  // namespace bench
