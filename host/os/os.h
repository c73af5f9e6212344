// CORLA2: the operating-system layer the channel takes its threads, events
// and locks from. One backend is compiled per platform (os_posix.cpp or
// os_win32.cpp); the channel sees only this contract.
//
// Time-outs are milliseconds; a negative time-out waits without limit.
// None of these objects may be copied or moved: they are identified by
// address (a thread handle points into its CThread, or is the Windows
// thread HANDLE).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/os/thread_annotations.h"

#if defined(__unix__)
#include "host/os/os_posix_types.h"
#elif defined(_WIN32)
#include "host/os/os_win32_types.h"
#else
#error "no CORLA2 backend for this platform"
#endif

namespace CORLA2 {

// Results of WaitForThreads, with the values of the Windows multi-object wait.
inline constexpr uint32_t kWaitAllEnded = 0;
inline constexpr uint32_t kWaitTimedOut = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// The most handles one WaitForThreads call accepts.
inline constexpr uint32_t kMaxWaitHandles = 64;

// Result of CEvent::Wait.
enum EVENTS : int32_t {
    EVENT_SIGNALED = 0,
    EVENT_TIMEOUT = 1,
    EVENT_FAILED = 2,
};

// An exclusive, non-recursive lock. A thread never takes it twice.
class QV_CAPABILITY("mutex") CThreadMutex {
public:
    CThreadMutex() noexcept;
    ~CThreadMutex();
    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

    void Acquire() noexcept QV_ACQUIRE();
    void Release() noexcept QV_RELEASE();

private:
    native::Mutex m_native;
};

// Holds a CThreadMutex from construction to destruction.
class QV_SCOPED_CAPABILITY CAutoMutex {
public:
    explicit CAutoMutex(CThreadMutex& mutex) noexcept QV_ACQUIRE(mutex) : m_mutex(mutex) { mutex.Acquire(); }
    ~CAutoMutex() QV_RELEASE() { m_mutex.Release(); }
    CAutoMutex(const CAutoMutex&) = delete;
    CAutoMutex& operator=(const CAutoMutex&) = delete;

private:
    CThreadMutex& m_mutex;
};

// Shared holders (read) or one exclusive holder (write). Not recursive, and a
// reader never upgrades.
class QV_CAPABILITY("mutex") CReadWriteLock {
public:
    CReadWriteLock() noexcept;
    ~CReadWriteLock();
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    void ReadAcquire() noexcept QV_ACQUIRE_SHARED();
    void ReadRelease() noexcept QV_RELEASE_SHARED();
    void WriteAcquire() noexcept QV_ACQUIRE();
    void WriteRelease() noexcept QV_RELEASE();

private:
    native::RwLock m_native;
};

// Holds a CReadWriteLock for reading from construction to destruction.
class QV_SCOPED_CAPABILITY CAutoReadLock {
public:
    explicit CAutoReadLock(CReadWriteLock& lock) noexcept QV_ACQUIRE_SHARED(lock) : m_lock(lock) { lock.ReadAcquire(); }
    ~CAutoReadLock() QV_RELEASE() { m_lock.ReadRelease(); }
    CAutoReadLock(const CAutoReadLock&) = delete;
    CAutoReadLock& operator=(const CAutoReadLock&) = delete;

private:
    CReadWriteLock& m_lock;
};

// Holds a CReadWriteLock for writing from construction to destruction.
class QV_SCOPED_CAPABILITY CAutoWriteLock {
public:
    explicit CAutoWriteLock(CReadWriteLock& lock) noexcept QV_ACQUIRE(lock) : m_lock(lock) { lock.WriteAcquire(); }
    ~CAutoWriteLock() QV_RELEASE() { m_lock.WriteRelease(); }
    CAutoWriteLock(const CAutoWriteLock&) = delete;
    CAutoWriteLock& operator=(const CAutoWriteLock&) = delete;

private:
    CReadWriteLock& m_lock;
};

// An auto-reset event. Set makes it signalled and wakes one waiter; a Set
// with no waiter stays pending until the next Wait, which then returns at
// once. A successful Wait leaves the event clear again. Reset clears a
// pending signal. Any thread may Set; waits run without holding any lock.
class CEvent {
public:
    explicit CEvent(bool initiallySet) noexcept;
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set() noexcept;
    void Reset() noexcept;
    // EVENT_SIGNALED when the event was (or became) signalled within the
    // time-out; EVENT_TIMEOUT otherwise. 0 ms only looks.
    EVENTS Wait(int32_t timeoutMs) noexcept;

private:
    native::Event m_native;
};

// Sleeping on a 32-bit word until it changes, with no lock inside: the
// futex of Linux, the address wait of Windows. WaitOnWord returns at once
// when the word does not hold `expected`; otherwise it sleeps until a wake
// on the word, the time-out (negative: none), or spuriously, so the caller
// always looks at the word again. The look and the sleep are one step
// against WakeOneOnWord: a wake after the word changed reaches a waiter that
// saw the old value. A wake with nobody asleep does nothing but costs a
// system call, so callers note a sleeper in the word and wake only then.
// Any thread; the word must outlive every wait on it and wake of it.
void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, int32_t timeoutMs) noexcept;
void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept;

// One word per thread, kept under a key of the operating system's thread
// storage (a pthread key, a TLS index) rather than in a thread_local: the
// compiler's thread_locals of a library the container unloads stay behind
// in the dynamic TLS of every thread that touched them and outlives it (the
// container's main thread, a router's callback threads), where a leak
// checker scanning the threads at exit reads freed memory. A key is freed
// with its CThreadValue and leaves nothing in any thread.
// Every thread reads and writes its own word; 0 until it sets one, and
// always 0 when the system had no key left (Set then does nothing).
class CThreadValue {
public:
    CThreadValue() noexcept;
    ~CThreadValue();
    CThreadValue(const CThreadValue&) = delete;
    CThreadValue& operator=(const CThreadValue&) = delete;

    uintptr_t Get() const noexcept;
    void Set(uintptr_t value) noexcept;

private:
    native::ThreadKey m_native;
};

// Opaque handle of a running thread, valid as long as its CThread object.
using THREAD_HANDLE = void*;

// A thread object. Start launches an OS thread that runs Run and ends when
// Run returns. A derived class whose Run uses its own members must be
// stopped (Stop(-1)) before its destructor finishes; ~CThread itself waits
// for a thread still running, without limit.
class CThread {
public:
    CThread() noexcept;
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Asks the run operation to end (see StopRequested), then waits up to
    // `timeoutMs` for the thread to end. 0 when it ended or never ran,
    // kWaitTimedOut when it still runs, kWaitFailed when called from the
    // thread itself.
    virtual int32_t Stop(int32_t timeoutMs) noexcept;
    // Raises the stop-request flag without waiting.
    virtual void Signal() noexcept;

    // 0 when the thread was launched; non-zero when it could not be, or was
    // launched before.
    int32_t Start() noexcept;
    // The running (or ended) thread's handle; null before Start.
    THREAD_HANDLE GetId() const noexcept;
    bool StopRequested() const noexcept { return m_stopRequested.load(std::memory_order_acquire); }

protected:
    // The thread's body; its result is the thread's exit code.
    virtual int32_t Run() noexcept = 0;

private:
    friend struct ThreadEntry;  // the backend's start routine calls Run
    std::atomic<bool> m_stopRequested{false};
    native::Thread m_native;
};

// Waits until every thread of `handles` has ended, for at most `timeoutMs`
// (negative: without limit). kWaitAllEnded, kWaitTimedOut, or kWaitFailed
// when count is 0 or above kMaxWaitHandles or a handle is null. Wakes on the
// threads' own completion; it does not poll.
uint32_t WaitForThreads(uint32_t count, const THREAD_HANDLE* handles, int32_t timeoutMs) noexcept;

}  // namespace CORLA2
