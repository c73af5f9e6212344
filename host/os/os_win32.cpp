// Win32 backend of CORLA2: the contract of host/os/os.h on the kernel's own
// objects. A thread handle is the real thread HANDLE, so a container may wait
// on it with WaitForMultipleObjects just as WaitForThreads does.
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <chrono>

#include "host/os/os.h"

namespace CORLA2 {

// The members os_win32_types.h declares in place of the Win32 types.
static_assert(sizeof(native::Mutex) == sizeof(SRWLOCK) && alignof(native::Mutex) == alignof(SRWLOCK));
static_assert(sizeof(native::RwLock) == sizeof(SRWLOCK) && alignof(native::RwLock) == alignof(SRWLOCK));
static_assert(sizeof(native::Event::handle) == sizeof(HANDLE));
static_assert(sizeof(native::Thread::handle) == sizeof(HANDLE));
static_assert(sizeof(native::Thread::threadId) == sizeof(DWORD));
static_assert(sizeof(native::ThreadKey::index) == sizeof(DWORD));
static_assert(sizeof(THREAD_HANDLE) == sizeof(HANDLE));

// The contract's wait results are the kernel's.
static_assert(kWaitAllEnded == WAIT_OBJECT_0);
static_assert(kWaitTimedOut == WAIT_TIMEOUT);
static_assert(kWaitFailed == WAIT_FAILED);
static_assert(kMaxWaitHandles == MAXIMUM_WAIT_OBJECTS);

namespace {

// Start's answers besides 0: a thread object launched before, and a launch
// that failed without telling why; the C runtime's own reasons are positive.
constexpr int32_t kStartedBefore = -1;
constexpr int32_t kStartFailed = -2;

// These calls fail only on misuse (a handle closed or never opened): a broken
// invariant, not an outcome.
void Expect(bool ok) noexcept {
    assert(ok);
    (void)ok;
}

// Waits until all `handles` are signalled, for at most `timeoutMs`. A timed
// kernel wait may end up to a clock tick early; the rest is waited out, so a
// time-out never ends sooner than asked.
DWORD WaitForAll(DWORD count, const HANDLE* handles, int32_t timeoutMs) noexcept {
    if (timeoutMs <= 0) {
        return WaitForMultipleObjects(count, handles, TRUE, timeoutMs < 0 ? INFINITE : 0);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = static_cast<DWORD>(timeoutMs);
    for (;;) {
        const DWORD result = WaitForMultipleObjects(count, handles, TRUE, left);
        const Clock::time_point now = Clock::now();
        if (result != WAIT_TIMEOUT || now >= deadline) {
            return result;
        }
        left = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
}

SRWLOCK* Srw(void*& storage) noexcept {
    return reinterpret_cast<SRWLOCK*>(&storage);
}

}  // namespace

// ---- CThreadMutex ----

CThreadMutex::CThreadMutex() noexcept : m_native{} {
    InitializeSRWLock(Srw(m_native.srwLock));
}

// An SRW lock owns no kernel object.
CThreadMutex::~CThreadMutex() = default;

void CThreadMutex::Acquire() noexcept {
    AcquireSRWLockExclusive(Srw(m_native.srwLock));
}

void CThreadMutex::Release() noexcept {
    ReleaseSRWLockExclusive(Srw(m_native.srwLock));
}

// ---- CReadWriteLock ----

// Once a writer waits, readers that come later queue behind it, so a steady
// stream of readers cannot keep a writer out.
CReadWriteLock::CReadWriteLock() noexcept : m_native{} {
    InitializeSRWLock(Srw(m_native.srwLock));
}

CReadWriteLock::~CReadWriteLock() = default;

void CReadWriteLock::ReadAcquire() noexcept {
    AcquireSRWLockShared(Srw(m_native.srwLock));
}

void CReadWriteLock::ReadRelease() noexcept {
    ReleaseSRWLockShared(Srw(m_native.srwLock));
}

void CReadWriteLock::WriteAcquire() noexcept {
    AcquireSRWLockExclusive(Srw(m_native.srwLock));
}

void CReadWriteLock::WriteRelease() noexcept {
    ReleaseSRWLockExclusive(Srw(m_native.srwLock));
}

// ---- CEvent ----

// The kernel's auto-reset event is the contract's: Set releases one waiter or
// stays pending, and the wait that takes the signal clears it.
CEvent::CEvent(bool initiallySet) noexcept : m_native{} {
    m_native.handle = CreateEventW(nullptr, FALSE, initiallySet ? TRUE : FALSE, nullptr);
}

CEvent::~CEvent() {
    if (m_native.handle != nullptr) {
        Expect(CloseHandle(m_native.handle) != FALSE);
    }
}

void CEvent::Set() noexcept {
    Expect(SetEvent(m_native.handle) != FALSE);
}

void CEvent::Reset() noexcept {
    Expect(ResetEvent(m_native.handle) != FALSE);
}

EVENTS CEvent::Wait(int32_t timeoutMs) noexcept {
    if (m_native.handle == nullptr) {
        return EVENT_FAILED;
    }
    switch (WaitForAll(1, &m_native.handle, timeoutMs)) {
        case WAIT_OBJECT_0:
            return EVENT_SIGNALED;
        case WAIT_TIMEOUT:
            return EVENT_TIMEOUT;
        default:
            return EVENT_FAILED;
    }
}

// ---- Waiting on a word ----

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the address wait compares the atomic's own bits");

CThreadValue::CThreadValue() noexcept : m_native{TlsAlloc()} {}

CThreadValue::~CThreadValue() {
    if (m_native.index != TLS_OUT_OF_INDEXES) {
        TlsFree(m_native.index);
    }
}

uintptr_t CThreadValue::Get() const noexcept {
    return m_native.index != TLS_OUT_OF_INDEXES ? reinterpret_cast<uintptr_t>(TlsGetValue(m_native.index)) : 0;
}

void CThreadValue::Set(uintptr_t value) noexcept {
    if (m_native.index != TLS_OUT_OF_INDEXES) {
        TlsSetValue(m_native.index, reinterpret_cast<void*>(value));  // NOLINT(performance-no-int-to-ptr)
    }
}

uint32_t UsableProcessorCount() noexcept {
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) != 0 && processMask != 0) {
        return static_cast<uint32_t>(std::popcount(static_cast<uint64_t>(processMask)));
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::max<uint32_t>(1, info.dwNumberOfProcessors);
}

void WaitOnWord(const std::atomic<uint32_t>& word, uint32_t expected, int32_t timeoutMs) noexcept {
    // A wake, a spurious return and the time-out all end the wait alike:
    // the caller looks at the word and its own deadline again.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the wait only reads the word
    auto* address = const_cast<std::atomic<uint32_t>*>(&word);
    (void)WaitOnAddress(address, &expected, sizeof(expected), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
}

void WakeOneOnWord(std::atomic<uint32_t>& word) noexcept {
    WakeByAddressSingle(&word);
}

// ---- CThread ----

// The start routine of every CThread.
struct ThreadEntry {
    static unsigned __stdcall Main(void* object) noexcept {
        // Run's result travels as the thread's exit code.
        return static_cast<unsigned>(static_cast<CThread*>(object)->Run());
    }
};

CThread::CThread() noexcept : m_native{} {}

// A thread still running is waited for without limit: its object is about to
// go, and ending the thread from outside would leave its locks taken.
CThread::~CThread() {
    if (m_native.handle != nullptr) {
        Expect(WaitForSingleObject(m_native.handle, INFINITE) == WAIT_OBJECT_0);
        Expect(CloseHandle(m_native.handle) != FALSE);
    }
}

int32_t CThread::Start() noexcept {
    if (m_native.handle != nullptr) {
        return kStartedBefore;
    }
    // The C runtime's launch, not CreateThread, so that Run may use the C
    // runtime freely. The thread starts suspended until its handle and id are
    // stored, both of which a Stop called from Run reads.
    unsigned threadId = 0;
    errno = 0;
    const uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadEntry::Main, this, CREATE_SUSPENDED, &threadId);
    if (thread == 0) {
        return errno != 0 ? errno : kStartFailed;
    }
    m_native.handle = reinterpret_cast<void*>(thread);  // NOLINT(performance-no-int-to-ptr)
    m_native.threadId = threadId;
    Expect(ResumeThread(m_native.handle) != static_cast<DWORD>(-1));
    return 0;
}

int32_t CThread::Stop(int32_t timeoutMs) noexcept {
    Signal();
    if (m_native.handle == nullptr) {
        return static_cast<int32_t>(kWaitAllEnded);
    }
    if (m_native.threadId == GetCurrentThreadId()) {
        return static_cast<int32_t>(kWaitFailed);  // it would wait for its own end
    }
    THREAD_HANDLE handle = m_native.handle;
    return static_cast<int32_t>(WaitForThreads(1, &handle, timeoutMs));
}

void CThread::Signal() noexcept {
    m_stopRequested.store(true, std::memory_order_release);
}

THREAD_HANDLE CThread::GetId() const noexcept {
    return m_native.handle;
}

// ---- WaitForThreads ----

uint32_t WaitForThreads(uint32_t count, const THREAD_HANDLE* handles, int32_t timeoutMs) noexcept {
    if (count == 0 || count > kMaxWaitHandles || handles == nullptr ||
        std::find(handles, handles + count, nullptr) != handles + count) {
        return kWaitFailed;
    }
    // With bWaitAll, any result in the signalled range means all of them.
    const DWORD result = WaitForAll(count, handles, timeoutMs);
    if (result - WAIT_OBJECT_0 < count) {
        return kWaitAllEnded;
    }
    return result == WAIT_TIMEOUT ? kWaitTimedOut : kWaitFailed;
}

}  // namespace CORLA2
