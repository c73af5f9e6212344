// The CORLA2 operating-system layer, through nothing but its contract in
// host/os/os.h: whichever backend the platform compiles runs these same cases.
// Blocked threads wait at gates the test opens; time-outs are asserted only
// while the thread they concern provably cannot end.
#include "host/os/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/os_test_support.h"

namespace CORLA2::os_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Keeps the time-out cases quick; nothing they wait for can happen meanwhile.
constexpr int32_t kShortTimeoutMs = 50;

template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// ---- CEvent ----

// A script of operations on one event: S Set, R Reset, y a 0 ms look that
// must find it signalled, n one that must not, Y an unlimited wait that must
// return at once because a signal is pending.
struct EventScript {
    const char* name;
    bool initiallySet;
    const char* script;
};
void PrintTo(const EventScript& c, std::ostream* os) {
    *os << c.name << " \"" << c.script << '"';
}

class EventScriptTest : public ::testing::TestWithParam<EventScript> {};

TEST_P(EventScriptTest, SignalIsPendingUntilOneWaitTakesIt) {
    CEvent event(GetParam().initiallySet);
    for (const char* op = GetParam().script; *op != '\0'; ++op) {
        const auto step = static_cast<int>(op - GetParam().script);
        switch (*op) {
            case 'S':
                event.Set();
                break;
            case 'R':
                event.Reset();
                break;
            case 'y':
                EXPECT_EQ(event.Wait(0), EVENT_SIGNALED) << "step " << step;
                break;
            case 'n':
                EXPECT_EQ(event.Wait(0), EVENT_TIMEOUT) << "step " << step;
                break;
            case 'Y':
                EXPECT_EQ(event.Wait(-1), EVENT_SIGNALED) << "step " << step;
                break;
            default:
                FAIL() << "unknown operation " << *op;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Event, EventScriptTest,
                         ::testing::Values(EventScript{"ClearWhenBuiltClear", false, "n"},
                                           EventScript{"SignalledOnceWhenBuiltSet", true, "yn"},
                                           EventScript{"SetWithoutWaiterStaysPending", false, "Syn"},
                                           EventScript{"UnlimitedWaitTakesPendingSignal", false, "SYn"},
                                           EventScript{"SetTwiceIsOneSignal", false, "SSyn"},
                                           EventScript{"EachWaitTakesOneSet", false, "SySYn"},
                                           EventScript{"ResetClearsPendingSet", false, "SRn"},
                                           EventScript{"ResetClearsInitialSignal", true, "Rn"},
                                           EventScript{"ResetOnClearEventIsHarmless", false, "RnSy"},
                                           EventScript{"SetAfterResetSignalsAgain", false, "SRSyn"}),
                         CaseName<EventScript>);

class EventTimeoutTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(EventTimeoutTest, WaitOnAnUnsetEventTimesOutNoEarlierThanAsked) {
    CEvent event(false);
    const auto begin = Clock::now();
    EXPECT_EQ(event.Wait(GetParam()), EVENT_TIMEOUT);
    EXPECT_GE(Clock::now() - begin, milliseconds(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Event, EventTimeoutTest, ::testing::Values(0, 1, kShortTimeoutMs));

class EventWakeTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(EventWakeTest, SetFromAnotherThreadEndsTheWait) {
    CEvent event(false);
    CCounter waiting;
    std::atomic<int32_t> result{EVENT_FAILED};
    std::thread waiter([&] {
        waiting.Add();
        result = event.Wait(GetParam());
    });
    EXPECT_TRUE(waiting.WaitFor(1));
    event.Set();  // whether the waiter is already blocked or not, it must get this signal
    waiter.join();
    EXPECT_EQ(result, EVENT_SIGNALED);
    EXPECT_EQ(event.Wait(0), EVENT_TIMEOUT) << "the woken waiter leaves the event clear";
}

INSTANTIATE_TEST_SUITE_P(Event, EventWakeTest, ::testing::Values(-1, kHangGuardMs));

TEST(Event, EachSetReleasesOneWaiterAndIsTakenByIt) {
    constexpr int kWaiters = 4;
    CEvent event(false);
    CCounter released;
    std::atomic<int> signalled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (event.Wait(kHangGuardMs) == EVENT_SIGNALED) {
                ++signalled;
            }
            released.Add();
        });
    }
    for (int i = 1; i <= kWaiters; ++i) {
        event.Set();
        EXPECT_TRUE(released.WaitFor(i));
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(signalled, kWaiters);
    // Had one Set released two waiters, a later Set would still be pending.
    EXPECT_EQ(event.Wait(0), EVENT_TIMEOUT);
}

// ---- Exclusive locks: CThreadMutex, CAutoMutex and the write side of CReadWriteLock ----

struct PlainMutex {
    CThreadMutex mutex;
    template <typename F>
    void Exclusive(F f) {
        mutex.Acquire();
        f();
        mutex.Release();
    }
};

struct ScopedMutex {
    CThreadMutex mutex;
    template <typename F>
    void Exclusive(F f) {
        CAutoMutex hold(mutex);
        f();
    }
};

struct WriterLock {
    CReadWriteLock lock;
    template <typename F>
    void Exclusive(F f) {
        lock.WriteAcquire();
        f();
        lock.WriteRelease();
    }
};

template <typename Lock>
class ExclusiveLock : public ::testing::Test {};
using ExclusiveLocks = ::testing::Types<PlainMutex, ScopedMutex, WriterLock>;
TYPED_TEST_SUITE(ExclusiveLock, ExclusiveLocks);

TYPED_TEST(ExclusiveLock, KeepsAPlainCounterExactUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    TypeParam lock;
    int64_t counter = 0;
    CCounter start;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.WaitFor(1);
            for (int round = 0; round < kRounds; ++round) {
                lock.Exclusive([&] { counter = counter + 1; });
            }
        });
    }
    start.Add();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// ---- CReadWriteLock ----

enum class Side { kRead, kWrite };

void Take(CReadWriteLock& lock, Side side) {
    side == Side::kRead ? lock.ReadAcquire() : lock.WriteAcquire();
}
void Give(CReadWriteLock& lock, Side side) {
    side == Side::kRead ? lock.ReadRelease() : lock.WriteRelease();
}

TEST(ReadWriteLock, ReadersHoldItAtTheSameTime) {
    constexpr int kReaders = 4;
    CReadWriteLock lock;
    CCounter inside;
    std::atomic<int> metTheOthers{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            lock.ReadAcquire();
            inside.Add();
            // Only possible if every reader is inside at once.
            if (inside.WaitFor(kReaders)) {
                ++metTheOthers;
            }
            lock.ReadRelease();
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(metTheOthers, kReaders);
}

struct Exclusion {
    const char* name;
    Side holder;
    Side contender;
};
void PrintTo(const Exclusion& c, std::ostream* os) {
    *os << c.name;
}

class ReadWriteLockExclusion : public ::testing::TestWithParam<Exclusion> {};

TEST_P(ReadWriteLockExclusion, ContenderGetsInOnlyAfterTheHolderLeft) {
    CReadWriteLock lock;
    CCounter contending;
    std::atomic<bool> holderLeft{false};
    std::atomic<bool> enteredAfterHolderLeft{false};
    Take(lock, GetParam().holder);
    std::thread contender([&] {
        contending.Add();
        Take(lock, GetParam().contender);
        enteredAfterHolderLeft = holderLeft.load();
        Give(lock, GetParam().contender);
    });
    EXPECT_TRUE(contending.WaitFor(1));
    holderLeft = true;
    Give(lock, GetParam().holder);
    contender.join();
    EXPECT_TRUE(enteredAfterHolderLeft);
}

INSTANTIATE_TEST_SUITE_P(ReadWriteLock, ReadWriteLockExclusion,
                         ::testing::Values(Exclusion{"WriterWaitsForReader", Side::kRead, Side::kWrite},
                                           Exclusion{"ReaderWaitsForWriter", Side::kWrite, Side::kRead},
                                           Exclusion{"WriterWaitsForWriter", Side::kWrite, Side::kWrite}),
                         CaseName<Exclusion>);

TEST(ReadWriteLock, ReadersNeverSeeAHalfWrittenUpdate) {
    constexpr int kWriters = 2;
    constexpr int kReaders = 4;
    constexpr int kRounds = 20000;
    CReadWriteLock lock;
    int64_t first = 0;
    int64_t second = 0;
    std::atomic<int> torn{0};
    CCounter start;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&] {
            start.WaitFor(1);
            for (int round = 0; round < kRounds; ++round) {
                lock.WriteAcquire();
                ++first;
                ++second;
                lock.WriteRelease();
            }
        });
    }
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&] {
            start.WaitFor(1);
            for (int round = 0; round < kRounds; ++round) {
                lock.ReadAcquire();
                if (first != second) {
                    ++torn;
                }
                lock.ReadRelease();
            }
        });
    }
    start.Add();
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first, int64_t{kWriters} * kRounds);
}

// ---- Waiting on a word ----

TEST(WordWait, ReturnsAtOnceWhenTheWordIsNotAsExpected) {
    std::atomic<uint32_t> word{1};
    WaitOnWord(word, 0, -1);  // would hang if it slept
    EXPECT_EQ(word.load(), 1u);
}

TEST(WordWait, TimesOutNoEarlierThanAskedWhileNobodyWakes) {
    std::atomic<uint32_t> word{0};
    const Clock::time_point start = Clock::now();
    // A spurious return may end a wait early: the caller's loop, as every
    // user of the word has, waits out the rest.
    while (Clock::now() - start < milliseconds(kShortTimeoutMs)) {
        const auto left = std::chrono::ceil<milliseconds>(milliseconds(kShortTimeoutMs) - (Clock::now() - start));
        WaitOnWord(word, 0, static_cast<int32_t>(std::max<int64_t>(left.count(), 0)));
    }
    EXPECT_EQ(word.load(), 0u);
}

// The sleeper-note handshake the wait slots use: the waiter notes itself
// (bit 2) and sleeps; the setter changes the word and wakes only when it
// finds the note. Repeated, so that the change lands before, during and
// after the sleep.
TEST(WordWait, ChangeAndWakeEndTheSleepWhereverTheyLand) {
    constexpr uint32_t kSet = 1;
    constexpr uint32_t kSleeper = 2;
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<uint32_t> word{0};
        std::thread setter([&word] {
            if ((word.exchange(kSet) & kSleeper) != 0) {
                WakeOneOnWord(word);
            }
        });
        const Clock::time_point guard = Clock::now() + milliseconds(kHangGuardMs);
        uint32_t seen = word.load();
        while ((seen & kSet) == 0 && Clock::now() < guard) {
            if ((seen & kSleeper) == 0 && !word.compare_exchange_strong(seen, seen | kSleeper)) {
                continue;
            }
            WaitOnWord(word, seen | kSleeper, kHangGuardMs);
            seen = word.load();
        }
        setter.join();
        ASSERT_NE(word.load() & kSet, 0u) << "round " << round;
    }
}

// ---- CThread ----

// Threads a test starts. A held one waits at the gate until the test opens it;
// the gate also opens on the way out, so a failed check leaves no thread stuck.
class ThreadsTest : public ::testing::Test {
protected:
    ~ThreadsTest() override { OpenGate(); }

    CTestThread& AddThread(CTestThread::Body body) {
        m_threads.push_back(std::make_unique<CTestThread>(std::move(body)));
        return *m_threads.back();
    }
    CTestThread& AddThread(bool held) {
        return AddThread([this, held](CTestThread&) {
            if (held) {
                m_gate.WaitFor(1);
            }
            return 0;
        });
    }
    // Starts one thread per entry, held or ending at once; answers their handles.
    std::vector<THREAD_HANDLE> StartThreads(const std::vector<bool>& held) {
        std::vector<THREAD_HANDLE> handles;
        for (const bool isHeld : held) {
            CTestThread& thread = AddThread(isHeld);
            EXPECT_EQ(thread.Start(), 0);
            handles.push_back(thread.GetId());
        }
        return handles;
    }
    void OpenGate() { m_gate.Add(); }

private:
    CCounter m_gate;
    std::vector<std::unique_ptr<CTestThread>> m_threads;  // after the gate: they end before it goes
};

TEST_F(ThreadsTest, GetIdIsNullUntilStartAndStaysAfterTheEnd) {
    CTestThread& thread = AddThread(false);
    CTestThread& other = AddThread(false);
    EXPECT_EQ(thread.GetId(), nullptr);
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_EQ(other.Start(), 0);
    THREAD_HANDLE id = thread.GetId();
    EXPECT_NE(id, nullptr);
    EXPECT_NE(id, other.GetId());
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_EQ(thread.GetId(), id);
}

TEST_F(ThreadsTest, RunsTheBodyAndStopAnswersZeroOnceItEnded) {
    std::atomic<bool> ran{false};
    CTestThread& thread = AddThread([&](CTestThread&) {
        ran = true;
        return 0;
    });
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(thread.Stop(0), 0) << "a second Stop finds it ended";
}

TEST_F(ThreadsTest, StartIsRefusedOnceLaunched) {
    CTestThread& thread = AddThread(true);
    ASSERT_EQ(thread.Start(), 0);
    THREAD_HANDLE id = thread.GetId();
    EXPECT_NE(thread.Start(), 0) << "while running";
    EXPECT_EQ(thread.GetId(), id);
    OpenGate();
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_NE(thread.Start(), 0) << "after the end";
}

TEST_F(ThreadsTest, StopBeforeStartAnswersZeroAndRaisesTheFlag) {
    CTestThread& thread = AddThread(false);
    EXPECT_EQ(thread.Stop(0), 0);
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_TRUE(thread.StopRequested());
    EXPECT_EQ(thread.GetId(), nullptr);
}

TEST_F(ThreadsTest, StopFromInsideRunFailsWithoutWaiting) {
    std::atomic<int32_t> inside{0};
    CTestThread& thread = AddThread([&](CTestThread& self) {
        inside = self.Stop(kHangGuardMs);
        return 0;
    });
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_EQ(thread.Stop(-1), 0);
    EXPECT_EQ(inside, static_cast<int32_t>(kWaitFailed));
}

class ThreadStopTimeout : public ThreadsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ThreadStopTimeout, StopRaisesTheFlagAndTimesOutWhileRunIsHeld) {
    CTestThread& thread = AddThread(true);
    ASSERT_EQ(thread.Start(), 0);
    EXPECT_FALSE(thread.StopRequested());
    EXPECT_EQ(thread.Stop(GetParam()), static_cast<int32_t>(kWaitTimedOut));
    EXPECT_TRUE(thread.StopRequested());
    OpenGate();
    EXPECT_EQ(thread.Stop(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Thread, ThreadStopTimeout, ::testing::Values(0, kShortTimeoutMs));

// Sleeps on an event that its Signal also sets, the way a worker is woken to
// notice a stop request.
class CWokenBySignal : public CThread {
public:
    ~CWokenBySignal() override { Stop(-1); }
    void Signal() noexcept override {
        CThread::Signal();
        m_wake.Set();
    }
    bool m_requestedAtStart = true;
    CCounter m_running;

protected:
    int32_t Run() noexcept override {
        m_requestedAtStart = StopRequested();
        m_running.Add();
        while (!StopRequested()) {
            m_wake.Wait(-1);
        }
        return 0;
    }

private:
    CEvent m_wake{false};
};

TEST(Thread, RunSeesTheStopRequestThroughTheOverriddenSignal) {
    CWokenBySignal thread;
    ASSERT_EQ(thread.Start(), 0);
    ASSERT_TRUE(thread.m_running.WaitFor(1));
    EXPECT_FALSE(thread.m_requestedAtStart);
    EXPECT_EQ(thread.Stop(-1), 0);
}

// Left running into ~CThread. Run takes what it needs from its members
// before it reports in, so it no longer touches them when they go.
class CLeftRunning : public CThread {
public:
    CLeftRunning(CCounter& running, CEvent& release, std::atomic<bool>& ended)
        : m_running(running), m_release(release), m_ended(ended) {}
    ~CLeftRunning() override { m_release.Set(); }  // the thread ends only once destruction began

protected:
    int32_t Run() noexcept override {
        CEvent& release = m_release;
        std::atomic<bool>& ended = m_ended;
        m_running.Add();
        release.Wait(-1);
        ended = true;
        return 0;
    }

private:
    CCounter& m_running;
    CEvent& m_release;
    std::atomic<bool>& m_ended;
};

TEST(Thread, DestructorWaitsForAThreadStillRunning) {
    CCounter running;
    CEvent release(false);
    std::atomic<bool> ended{false};
    auto thread = std::make_unique<CLeftRunning>(running, release, ended);
    ASSERT_EQ(thread->Start(), 0);
    ASSERT_TRUE(running.WaitFor(1));
    thread.reset();
    EXPECT_TRUE(ended);
}

// ---- WaitForThreads ----

struct AllEnded {
    const char* name;
    uint32_t count;
    int32_t timeoutMs;
};
void PrintTo(const AllEnded& c, std::ostream* os) {
    *os << c.name;
}

class WaitForThreadsAllEnded : public ThreadsTest, public ::testing::WithParamInterface<AllEnded> {};

TEST_P(WaitForThreadsAllEnded, AnswersZeroOnceEveryThreadEnded) {
    const std::vector<THREAD_HANDLE> handles = StartThreads(std::vector<bool>(GetParam().count, true));
    OpenGate();
    EXPECT_EQ(WaitForThreads(GetParam().count, handles.data(), GetParam().timeoutMs), kWaitAllEnded);
    EXPECT_EQ(WaitForThreads(GetParam().count, handles.data(), 0), kWaitAllEnded) << "ended threads stay ended";
}

INSTANTIATE_TEST_SUITE_P(WaitForThreads, WaitForThreadsAllEnded,
                         ::testing::Values(AllEnded{"OneWithoutLimit", 1, -1},
                                           AllEnded{"SeveralWithinATimeOut", 8, kHangGuardMs},
                                           AllEnded{"AsManyAsAllowedWithoutLimit", kMaxWaitHandles, -1},
                                           AllEnded{"AsManyAsAllowedWithinATimeOut", kMaxWaitHandles, kHangGuardMs}),
                         CaseName<AllEnded>);

class WaitForThreadsTimeout : public ThreadsTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(WaitForThreadsTimeout, AnswersTimedOutWhileOneThreadIsHeld) {
    const std::vector<THREAD_HANDLE> handles = StartThreads({false, true, false});
    const auto count = static_cast<uint32_t>(handles.size());
    const auto begin = Clock::now();
    EXPECT_EQ(WaitForThreads(count, handles.data(), GetParam()), kWaitTimedOut);
    EXPECT_GE(Clock::now() - begin, milliseconds(GetParam()));
    OpenGate();
    EXPECT_EQ(WaitForThreads(count, handles.data(), -1), kWaitAllEnded);
}

INSTANTIATE_TEST_SUITE_P(WaitForThreads, WaitForThreadsTimeout, ::testing::Values(0, kShortTimeoutMs));

// The limit covers the whole set, not each thread: the first thread ends
// well inside it, the second only after it. A wait that gave each thread a
// fresh limit would see the second end too. The ends are placed by the
// clock with a margin on each side far wider than starting two threads.
TEST_F(ThreadsTest, OneLimitCoversEveryThreadNotEachInTurn) {
    constexpr milliseconds kLimit(900);
    constexpr milliseconds kMargin(300);
    const Clock::time_point begin = Clock::now();
    std::vector<THREAD_HANDLE> handles;
    for (const Clock::time_point end : {begin + 2 * kMargin, begin + kLimit + kMargin}) {
        CTestThread& thread = AddThread([end](CTestThread&) {
            std::this_thread::sleep_until(end);
            return 0;
        });
        EXPECT_EQ(thread.Start(), 0);
        handles.push_back(thread.GetId());
    }
    EXPECT_EQ(WaitForThreads(2, handles.data(), static_cast<int32_t>(kLimit.count())), kWaitTimedOut);
    EXPECT_EQ(WaitForThreads(2, handles.data(), -1), kWaitAllEnded);
}

// Every case would otherwise be valid: the handles are copies of one ended
// thread's, except where a null is put in.
struct BadWait {
    const char* name;
    uint32_t count;
    bool nullArray;
    int nullAt;  // index of a null handle, or -1
};
void PrintTo(const BadWait& c, std::ostream* os) {
    *os << c.name;
}

class WaitForThreadsRejects : public ThreadsTest, public ::testing::WithParamInterface<BadWait> {};

TEST_P(WaitForThreadsRejects, AnswersWaitFailed) {
    THREAD_HANDLE ended = StartThreads({false}).front();
    ASSERT_EQ(WaitForThreads(1, &ended, -1), kWaitAllEnded);
    std::vector<THREAD_HANDLE> handles(kMaxWaitHandles + 1, ended);
    if (GetParam().nullAt >= 0) {
        handles[static_cast<size_t>(GetParam().nullAt)] = nullptr;
    }
    const THREAD_HANDLE* array = GetParam().nullArray ? nullptr : handles.data();
    EXPECT_EQ(WaitForThreads(GetParam().count, array, -1), kWaitFailed);
}

INSTANTIATE_TEST_SUITE_P(WaitForThreads, WaitForThreadsRejects,
                         ::testing::Values(BadWait{"NoHandles", 0, false, -1},
                                           BadWait{"MoreThanAllowed", kMaxWaitHandles + 1, false, -1},
                                           BadWait{"NullArray", 1, true, -1}, BadWait{"NullFirstHandle", 3, false, 0},
                                           BadWait{"NullLastHandle", kMaxWaitHandles, false, kMaxWaitHandles - 1}),
                         CaseName<BadWait>);

}  // namespace
}  // namespace CORLA2::os_test
