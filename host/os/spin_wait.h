// SpinFor: spin-before-sleep, for the OS layer's own waits and the
// container's. A thread about to sleep first spins a short while on a cheap
// check, because what it waits for usually arrives within microseconds on a
// busy path, and a sleep costs both sides a system call and a wake-up.
// It spins only while spinning pays (CAdaptiveSpin): while recent waits
// ended within the spin window, and while fewer than half the processors
// spin.
//
// Any thread may call SpinFor, which keeps a history per call site and
// thread. A CAdaptiveSpin belongs to one thread (thread_local), one per
// kind of wait.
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

// Spins until `ready` answers true (true) or `budget` has passed (false),
// whether spinning pays or not. On a single processor whoever would make
// `ready` true cannot run while this spins, so it only looks once.
template <typename Ready>
bool SpinForWhole(std::chrono::microseconds budget, Ready ready) noexcept {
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

// Spins for a wait only while spinning has been paying on this thread. A
// wait the spin ended earns full credit; a spin that ran out halves it, so
// a few misses in a row (the waits outlast the window: many waiters share
// few processors, or the other side sleeps) stop the spinning, and with no
// seat free it does not spin at all. Without credit, one wait in
// kProbeInterval spins anyway, to notice when spinning pays again.
class CAdaptiveSpin {
public:
    static constexpr uint32_t kFullCredit = 8;
    static constexpr uint32_t kProbeInterval = 32;

    // Spins until `ready` (true) or the window has passed, or looks once
    // when spinning does not pay (false unless ready).
    template <typename Ready>
    bool Spin(std::chrono::microseconds window, Ready ready) noexcept {
        if (m_credit == 0 && ++m_unspunWaits < kProbeInterval) {
            return ready();
        }
        m_unspunWaits = 0;
        if (!TakeSpinnerSeat()) {
            return ready();
        }
        const bool isReady = SpinForWhole(window, ready);
        LeaveSpinnerSeat();
        m_credit = isReady ? kFullCredit : m_credit / 2;
        return isReady;
    }

private:
    uint32_t m_credit = kFullCredit;
    uint32_t m_unspunWaits = 0;
};

// Spins until `ready` (true) or `budget` has passed (false), as long as
// spinning pays for this wait on this thread (CAdaptiveSpin); otherwise
// only looks. Every call site keeps its own history, since each passes a
// check of a type of its own.
template <typename Ready>
bool SpinFor(std::chrono::microseconds budget, Ready ready) noexcept {
    thread_local CAdaptiveSpin history;
    return history.Spin(budget, ready);
}

}  // namespace CORLA2
