// CMutex, CMutexLock, CUniqueLock: the container's lock, a std::mutex that
// clang's thread-safety analysis follows (-Wthread-safety, also run by
// tools/lint.sh), so that QV_GUARDED_BY on a member says which lock guards
// it and the compiler checks every use. The standard library's own mutex
// carries no such annotations here.
//
// CMutexLock holds a CMutex for its scope; CUniqueLock may also let go of
// it and take it again, and lends its std::unique_lock to a
// std::condition_variable, which holds the lock again when it returns. A
// function that its caller calls with the lock held waits through the
// CMutex itself (Wait, WaitFor). A predicate that a wait checks under the
// lock says so with QV_REQUIRES.
// None of them may be copied; any thread may use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/os/thread_annotations.h"

namespace container {

class QV_CAPABILITY("mutex") CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() QV_ACQUIRE() { m_mutex.lock(); }
    void Unlock() QV_RELEASE() { m_mutex.unlock(); }

    // For a function whose caller holds this lock (QV_REQUIRES): lets it go
    // while `signal` sleeps and holds it again on return, once ready()
    // holds (Wait) or the time is up (WaitFor, which answers ready()).
    template <typename Ready>
    void Wait(std::condition_variable& signal, Ready ready) QV_REQUIRES(this) {
        std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
        signal.wait(held, ready);
        held.release();  // still held, by the caller
    }
    template <typename Ready>
    bool WaitFor(std::condition_variable& signal, std::chrono::milliseconds limit, Ready ready) QV_REQUIRES(this) {
        std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
        const bool reached = signal.wait_for(held, limit, ready);
        held.release();  // still held, by the caller
        return reached;
    }

private:
    friend class CUniqueLock;
    std::mutex m_mutex;
};

class QV_SCOPED_CAPABILITY CMutexLock {
public:
    explicit CMutexLock(CMutex& mutex) QV_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() QV_RELEASE() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};

class QV_SCOPED_CAPABILITY CUniqueLock {
public:
    explicit CUniqueLock(CMutex& mutex) QV_ACQUIRE(mutex) : m_hold(mutex.m_mutex) {}
    ~CUniqueLock() QV_RELEASE() {}
    CUniqueLock(const CUniqueLock&) = delete;
    CUniqueLock& operator=(const CUniqueLock&) = delete;

    void Unlock() QV_RELEASE() { m_hold.unlock(); }
    void Lock() QV_ACQUIRE() { m_hold.lock(); }
    // For std::condition_variable's waits.
    std::unique_lock<std::mutex>& Native() noexcept { return m_hold; }

private:
    std::unique_lock<std::mutex> m_hold;
};

}  // namespace container
