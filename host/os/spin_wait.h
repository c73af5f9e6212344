// CAdaptiveSpin: spin-before-sleep, for the OS layer's own waits and the
// container's. A thread about to sleep first spins a short while on a cheap
// check, because what it waits for usually arrives within microseconds on a
// busy path, and a sleep costs both sides a system call and a wake-up.
// It spins only while spinning pays (CAdaptiveSpin): while recent waits
// ended within the spin window, and while fewer than half the processors
// spin.
//
// A CAdaptiveSpin keeps the history of one kind of wait: a thread_local
// in the container's source files, one per waiting thread; a member of
// the object waited on inside the plug-in library, whose thread_locals live
// in the dynamic TLS of a library the container may unload while its
// threads live on.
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

// The processors this process may run on, at least 1: its affinity mask
// (which taskset or a container's CPU set narrows), not the machine's
// online count, which would seat more spinners than there are processors
// to spare. Defined by the OS backend.
uint32_t UsableProcessorCount() noexcept;

// Spins until `ready` answers true (true) or `budget` has passed (false),
// whether spinning pays or not. On a single processor whoever would make
// `ready` true cannot run while this spins, so it only looks once.
template <typename Ready>
bool SpinForWhole(std::chrono::microseconds budget, Ready ready) noexcept {
    static const bool severalProcessors = UsableProcessorCount() > 1;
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
    static const long seats = static_cast<long>(UsableProcessorCount() / 2);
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
        if (m_credit.load(std::memory_order_relaxed) == 0 &&
            m_unspunWaits.fetch_add(1, std::memory_order_relaxed) + 1 < kProbeInterval) {
            return ready();
        }
        m_unspunWaits.store(0, std::memory_order_relaxed);
        if (!TakeSpinnerSeat()) {
            return ready();
        }
        const bool isReady = SpinForWhole(window, ready);
        LeaveSpinnerSeat();
        m_credit.store(isReady ? kFullCredit : m_credit.load(std::memory_order_relaxed) / 2, std::memory_order_relaxed);
        return isReady;
    }

private:
    // Relaxed atomics: a history shared by an object's waiters (an event's)
    // is only a hint, and one thread's own costs no more than plain fields.
    std::atomic<uint32_t> m_credit{kFullCredit};
    std::atomic<uint32_t> m_unspunWaits{0};
};

}  // namespace CORLA2
