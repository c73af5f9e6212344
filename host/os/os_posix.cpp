// POSIX backend of CORLA2: the contract of host/os/os.h on pthreads. Every timed
// wait runs on CLOCK_MONOTONIC, so setting the wall clock neither stretches
// nor cuts a time-out.
#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#else
#error "the POSIX backend of CORLA2 waits on words with the Linux futex"
#endif
#include <sched.h>
#include <unistd.h>

#include "host/os/os.h"
#include "host/os/spin_wait.h"

namespace CORLA2 {
namespace {

constexpr int32_t kMsPerSecond = 1000;
constexpr long kNsPerMs = 1000000;
constexpr long kNsPerSecond = 1000000000;
// Start's answer for a thread object that was launched before; pthread's own
// failure codes are positive.
constexpr int32_t kStartedBefore = -1;

// How long a waiter spins for a signal before it sleeps: a little longer
// than the system's own wake-up latency, short against any time-out.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);
// These pthread calls fail only on misuse (an object not initialised or
// already destroyed, a lock taken twice): a broken invariant, not an outcome.
void Expect(int rc) noexcept {
    assert(rc == 0);
    (void)rc;
}

class CNativeLock {
public:
    explicit CNativeLock(pthread_mutex_t& mutex) noexcept : m_mutex(mutex) { Expect(pthread_mutex_lock(&m_mutex)); }
    ~CNativeLock() { Expect(pthread_mutex_unlock(&m_mutex)); }
    CNativeLock(const CNativeLock&) = delete;
    CNativeLock& operator=(const CNativeLock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

// When a wait gives up: never (negative time-out), at once (0 ms only looks)
// or at a point of CLOCK_MONOTONIC.
struct Deadline {
    bool unlimited;
    bool lookOnly;
    timespec at;
};

Deadline DeadlineAfter(int32_t timeoutMs) noexcept {
    Deadline deadline{timeoutMs < 0, timeoutMs == 0, {}};
    if (timeoutMs > 0) {
        Expect(clock_gettime(CLOCK_MONOTONIC, &deadline.at));
        deadline.at.tv_sec += timeoutMs / kMsPerSecond;
        deadline.at.tv_nsec += (timeoutMs % kMsPerSecond) * kNsPerMs;
        if (deadline.at.tv_nsec >= kNsPerSecond) {
            deadline.at.tv_nsec -= kNsPerSecond;
            ++deadline.at.tv_sec;
        }
    }
    return deadline;
}

// The event and the thread completion are both a flag under a mutex whose
// raising is announced on a condition variable.
void InitFlag(pthread_mutex_t& mutex, pthread_cond_t& raised) noexcept {
    Expect(pthread_mutex_init(&mutex, nullptr));
    pthread_condattr_t attr;
    Expect(pthread_condattr_init(&attr));
    Expect(pthread_condattr_setclock(&attr, CLOCK_MONOTONIC));
    Expect(pthread_cond_init(&raised, &attr));
    Expect(pthread_condattr_destroy(&attr));
}

void DestroyFlag(pthread_mutex_t& mutex, pthread_cond_t& raised) noexcept {
    Expect(pthread_cond_destroy(&raised));
    Expect(pthread_mutex_destroy(&mutex));
}

// With `mutex` held: waits until `flag` is true or the deadline passes. The
// flag is tested again after every wake-up, so a spurious one, or a signal
// another waiter took first, only sends the caller back to wait.
// 0 when the flag is up, ETIMEDOUT, or the failure of the wait.
int WaitForFlag(pthread_mutex_t& mutex, pthread_cond_t& raised, const bool& flag, const Deadline& deadline) noexcept {
    while (!flag) {
        if (deadline.lookOnly) {
            return ETIMEDOUT;
        }
        const int rc = deadline.unlimited ? pthread_cond_wait(&raised, &mutex)
                                          : pthread_cond_timedwait(&raised, &mutex, &deadline.at);
        if (rc == ETIMEDOUT) {
            return flag ? 0 : ETIMEDOUT;
        }
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

void Join(native::Thread& thread) noexcept {
    Expect(pthread_join(thread.thread, nullptr));
    thread.joined = true;
}

}  // namespace

// ---- CThreadMutex ----

CThreadMutex::CThreadMutex() noexcept : m_native{} {
    pthread_mutexattr_t attr;
    Expect(pthread_mutexattr_init(&attr));
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The channel holds its locks for a few instructions: a contender that
    // spins a moment gets the lock without sleeping and without costing the
    // holder a wake-up call when it lets go.
    Expect(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP));
#endif
    Expect(pthread_mutex_init(&m_native.mutex, &attr));
    Expect(pthread_mutexattr_destroy(&attr));
}

CThreadMutex::~CThreadMutex() {
    Expect(pthread_mutex_destroy(&m_native.mutex));
}

void CThreadMutex::Acquire() noexcept {
    Expect(pthread_mutex_lock(&m_native.mutex));
}

void CThreadMutex::Release() noexcept {
    Expect(pthread_mutex_unlock(&m_native.mutex));
}

// ---- CReadWriteLock ----

CReadWriteLock::CReadWriteLock() noexcept : m_native{} {
    pthread_rwlockattr_t attr;
    Expect(pthread_rwlockattr_init(&attr));
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // glibc prefers readers by default, so a steady stream of them would keep
    // a writer out for ever. Readers never nest, which this kind requires.
    Expect(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP));
#endif
    Expect(pthread_rwlock_init(&m_native.lock, &attr));
    Expect(pthread_rwlockattr_destroy(&attr));
}

CReadWriteLock::~CReadWriteLock() {
    Expect(pthread_rwlock_destroy(&m_native.lock));
}

void CReadWriteLock::ReadAcquire() noexcept {
    Expect(pthread_rwlock_rdlock(&m_native.lock));
}

void CReadWriteLock::ReadRelease() noexcept {
    Expect(pthread_rwlock_unlock(&m_native.lock));
}

void CReadWriteLock::WriteAcquire() noexcept {
    Expect(pthread_rwlock_wrlock(&m_native.lock));
}

void CReadWriteLock::WriteRelease() noexcept {
    Expect(pthread_rwlock_unlock(&m_native.lock));
}

// ---- CEvent ----

CEvent::CEvent(bool initiallySet) noexcept : m_native{} {
    InitFlag(m_native.mutex, m_native.changed);
    m_native.signaled.store(initiallySet);
}

CEvent::~CEvent() {
    DestroyFlag(m_native.mutex, m_native.changed);
}

void CEvent::Set() noexcept {
    // Raised before the sleepers are counted; Wait counts itself before it
    // looks at the flag. With both sequentially consistent, either the
    // waiter sees the flag or this sees the waiter, whose mutex it then
    // takes, so the signal cannot slip past a waiter going to sleep. A
    // release store would let the load pass it (x86 does so too) and lose
    // the wake-up: tests/model/event_wake.pml shows both.
    m_native.signaled.store(true);
    if (m_native.sleepers.load() > 0) {
        CNativeLock lock(m_native.mutex);
        // One waiter is enough: it clears the signal, so a second would only
        // go back to sleep.
        Expect(pthread_cond_signal(&m_native.changed));
    }
}

void CEvent::Reset() noexcept {
    m_native.signaled.store(false);
}

EVENTS CEvent::Wait(int32_t timeoutMs) noexcept {
    // The flag is taken by exchange, so of several waiters exactly one gets
    // each signal (auto-reset).
    const auto take = [this] { return m_native.signaled.exchange(false); };
    const Deadline deadline = DeadlineAfter(timeoutMs);
    if (take()) {
        return EVENT_SIGNALED;
    }
    if (deadline.lookOnly) {
        return EVENT_TIMEOUT;
    }
    // A signal due within microseconds is cheaper to wait for awake than
    // asleep: a wake-up costs the setter a system call and the waiter the
    // scheduler's latency.
    if (m_native.spin.Spin(kSpinBeforeSleep, [this] { return m_native.signaled.load(std::memory_order_relaxed); }) &&
        take()) {
        return EVENT_SIGNALED;
    }
    CNativeLock lock(m_native.mutex);
    m_native.sleepers.fetch_add(1);
    EVENTS result = EVENT_SIGNALED;
    while (!take()) {
        const int rc = deadline.unlimited ? pthread_cond_wait(&m_native.changed, &m_native.mutex)
                                          : pthread_cond_timedwait(&m_native.changed, &m_native.mutex, &deadline.at);
        if (rc == ETIMEDOUT) {
            result = take() ? EVENT_SIGNALED : EVENT_TIMEOUT;
            break;
        }
        if (rc != 0) {
            result = EVENT_FAILED;
            break;
        }
    }
    m_native.sleepers.fetch_sub(1);
    return result;
}

// ---- Waiting on a word ----

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex reads the atomic's own bits");

CThreadValue::CThreadValue() noexcept : m_native{} {
    m_native.valid = pthread_key_create(&m_native.key, nullptr) == 0;
}

CThreadValue::~CThreadValue() {
    if (m_native.valid) {
        pthread_key_delete(m_native.key);
    }
}

uintptr_t CThreadValue::Get() const noexcept {
    return m_native.valid ? reinterpret_cast<uintptr_t>(pthread_getspecific(m_native.key)) : 0;
}

void CThreadValue::Set(uintptr_t value) noexcept {
    if (m_native.valid) {
        pthread_setspecific(m_native.key, reinterpret_cast<void*>(value));  // NOLINT(performance-no-int-to-ptr)
    }
}

uint32_t UsableProcessorCount() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<uint32_t>(std::max(1, CPU_COUNT(&allowed)));
    }
    // More processors than a cpu_set_t holds: the online count is the best left.
    return std::max(1U, std::thread::hardware_concurrency());
}

void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, int32_t timeoutMs) noexcept {
    // A relative time-out: an interrupted or spurious return sends the
    // caller back to look at the word and its own deadline anyway.
    timespec relative{};
    if (timeoutMs >= 0) {
        relative.tv_sec = timeoutMs / kMsPerSecond;
        relative.tv_nsec = (timeoutMs % kMsPerSecond) * kNsPerMs;
    }
    // EAGAIN (the word changed), EINTR and ETIMEDOUT all end the wait alike.
    (void)syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, timeoutMs >= 0 ? &relative : nullptr, nullptr, 0);
}

void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept {
    (void)syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// ---- CThread ----

// The start routine of every CThread.
struct ThreadEntry {
    static void* Main(void* object) noexcept {
        CThread& thread = *static_cast<CThread*>(object);
        native::Completion& completion = thread.m_native.completion;
        // Start holds this lock until it has stored the thread's id and marked
        // it started, both of which a Stop called from Run reads.
        { CNativeLock handshake(completion.mutex); }

        const int32_t exitCode = thread.Run();

        // Broadcast under the lock: a waiter that sees `done` may destroy the
        // object as soon as it gets the lock, and nothing here touches the
        // object after unlocking it.
        CNativeLock lock(completion.mutex);
        completion.done = true;
        Expect(pthread_cond_broadcast(&completion.ended));
        // Run's result travels as the thread's exit value.
        return reinterpret_cast<void*>(static_cast<intptr_t>(exitCode));  // NOLINT(performance-no-int-to-ptr)
    }
};

CThread::CThread() noexcept : m_native{} {
    InitFlag(m_native.completion.mutex, m_native.completion.ended);
}

// A thread still running is waited for without limit: its completion lives
// in this object, and ending it from outside would leave its locks taken.
CThread::~CThread() {
    if (m_native.started && !m_native.joined) {
        Join(m_native);
    }
    DestroyFlag(m_native.completion.mutex, m_native.completion.ended);
}

int32_t CThread::Start() noexcept {
    if (m_native.started) {
        return kStartedBefore;
    }
    CNativeLock handshake(m_native.completion.mutex);
    const int rc = pthread_create(&m_native.thread, nullptr, &ThreadEntry::Main, this);
    if (rc != 0) {
        return rc;
    }
    m_native.started = true;
    return 0;
}

int32_t CThread::Stop(int32_t timeoutMs) noexcept {
    Signal();
    if (!m_native.started) {
        return static_cast<int32_t>(kWaitAllEnded);
    }
    if (pthread_equal(m_native.thread, pthread_self()) != 0) {
        return static_cast<int32_t>(kWaitFailed);  // it would wait for its own end
    }
    if (m_native.joined) {
        return static_cast<int32_t>(kWaitAllEnded);
    }
    THREAD_HANDLE handle = GetId();
    const uint32_t result = WaitForThreads(1, &handle, timeoutMs);
    if (result == kWaitAllEnded) {
        Join(m_native);
    }
    return static_cast<int32_t>(result);
}

void CThread::Signal() noexcept {
    m_stopRequested.store(true, std::memory_order_release);
}

THREAD_HANDLE CThread::GetId() const noexcept {
    return m_native.started ? &m_native.completion : nullptr;
}

// ---- WaitForThreads ----

uint32_t WaitForThreads(uint32_t count, const THREAD_HANDLE* handles, int32_t timeoutMs) noexcept {
    if (count == 0 || count > kMaxWaitHandles || handles == nullptr ||
        std::find(handles, handles + count, nullptr) != handles + count) {
        return kWaitFailed;
    }
    // One deadline for the whole set, so waiting for the threads one after
    // the other takes no longer than waiting for all of them at once.
    const Deadline deadline = DeadlineAfter(timeoutMs);
    for (uint32_t i = 0; i < count; ++i) {
        native::Completion& completion = *static_cast<native::Completion*>(handles[i]);
        CNativeLock lock(completion.mutex);
        const int rc = WaitForFlag(completion.mutex, completion.ended, completion.done, deadline);
        if (rc == ETIMEDOUT) {
            return kWaitTimedOut;
        }
        if (rc != 0) {
            return kWaitFailed;
        }
    }
    return kWaitAllEnded;
}

}  // namespace CORLA2
