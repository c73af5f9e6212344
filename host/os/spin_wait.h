// SpinFor: spin-before-sleep, for the OS layer's own waits and the
// container's. A thread about to sleep first spins a short while on a cheap
// check, because what it waits for usually arrives within microseconds on a
// busy path, and a sleep costs both sides a system call and a wake-up.
// At most half the processors spin at once (TakeSpinnerSeat).
//
// Stateless: any thread may call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace CORLA2 {

// One pause of a spin loop: tells the processor this is a spin, so that it
// saves power and leaves the core to its twin thread.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until `ready` answers true (true) or `budget` has passed (false).
// On a single processor whoever would make `ready` true cannot run while
// this spins, so it only looks once.
template <typename Ready>
bool SpinFor(std::chrono::microseconds budget, Ready ready) noexcept {
    static const bool severalProcessors = std::thread::hardware_concurrency() > 1;
    if (!severalProcessors) {
        return ready();
    }
    // The clock is read once per this many spins: reading it costs more
    // than a look at an atomic.
    constexpr uint32_t kSpinsPerClockRead = 64;
    const auto giveUp = std::chrono::steady_clock::now() + budget;
    for (uint32_t round = 0;; ++round) {
        if (ready()) {
            return true;
        }
        if (round % kSpinsPerClockRead == 0 && std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        CpuRelax();
    }
}

// The threads of this library spinning now, in one of the seats below.
inline std::atomic<long>& SpinnerCount() noexcept {
    static std::atomic<long> spinners{0};
    return spinners;
}

// Takes one of the seats for spinners, half the processors: beyond that,
// spinners take processors from the very threads that would end their
// waits. False, with nothing taken, when every seat is taken.
inline bool TakeSpinnerSeat() noexcept {
    static const long seats = static_cast<long>(std::thread::hardware_concurrency() / 2);
    if (SpinnerCount().fetch_add(1, std::memory_order_relaxed) >= seats) {
        SpinnerCount().fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

inline void LeaveSpinnerSeat() noexcept {
    SpinnerCount().fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace CORLA2
