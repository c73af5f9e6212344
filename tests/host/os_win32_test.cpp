// What the Win32 backend of CORLA2 gives beyond the contract: a thread's
// handle is the kernel's own thread HANDLE, so a container waits on it and
// queries it with the system's calls, as it does with the channel's workers.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "host/os/os.h"
#include "host/os/spin_wait.h"
#include "tests/host/os_test_support.h"

namespace CORLA2::os_test {
namespace {

constexpr int32_t kExitCode = 42;

TEST(Win32Thread, GetIdIsTheKernelHandleOfTheRunningThread) {
    std::atomic<DWORD> runningOn{0};
    CCounter gate;
    CTestThread thread([&](CTestThread&) {
        runningOn = GetCurrentThreadId();
        gate.WaitFor(1);
        return kExitCode;
    });
    ASSERT_EQ(thread.Start(), 0);
    HANDLE handles[] = {thread.GetId()};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "while Run is held";
    gate.Add();
    ASSERT_EQ(WaitForMultipleObjects(1, handles, TRUE, kHangGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(GetThreadId(handles[0]), runningOn.load());
    DWORD exitCode = 0;
    ASSERT_NE(GetExitCodeThread(handles[0], &exitCode), FALSE);
    EXPECT_EQ(exitCode, static_cast<DWORD>(kExitCode)) << "Run's result is the thread's exit code";
    EXPECT_EQ(thread.Stop(-1), 0);
}

// A container started with a narrowed affinity seats spinners for the
// processors it may run on, not for the machine's.
TEST(Win32Processors, UsableCountFollowsTheProcessAffinityMask) {
    DWORD_PTR original = 0;
    DWORD_PTR system = 0;
    ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &original, &system), 0);
    const DWORD_PTR lowest = original & (~original + 1);
    ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), lowest), 0);
    const uint32_t narrowed = UsableProcessorCount();
    ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), original), 0);
    EXPECT_EQ(narrowed, 1U);
}

}  // namespace
}  // namespace CORLA2::os_test
