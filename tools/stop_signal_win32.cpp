// CStopSignal on Windows: the console runs its control handler on a thread
// of its own, so the handler may lock and notify like any other thread.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tools/stop_signal.h"

namespace qvdemo {

namespace {

enum class StopCause : int { kNone, kInterrupt, kTerminate, kCode };

std::atomic<StopCause> g_cause{StopCause::kNone};
std::mutex g_lock;  // pairs with g_raised
std::condition_variable g_raised;
std::once_flag g_installed;

void Raise(StopCause cause) noexcept {
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        StopCause none = StopCause::kNone;
        g_cause.compare_exchange_strong(none, cause);
    }
    g_raised.notify_all();
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (g_cause.load() != StopCause::kNone) {
        return FALSE;  // the second one: the default handling ends the process
    }
    Raise(event == CTRL_C_EVENT ? StopCause::kInterrupt : StopCause::kTerminate);
    return TRUE;
}

}  // namespace

void CStopSignal::Install() {
    std::call_once(g_installed, [] { SetConsoleCtrlHandler(OnConsoleControl, TRUE); });
}

bool CStopSignal::Requested() noexcept {
    return g_cause.load(std::memory_order_acquire) != StopCause::kNone;
}

bool CStopSignal::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(g_lock);
    return g_raised.wait_for(hold, timeout, [] { return Requested(); });
}

void CStopSignal::Request() noexcept {
    Raise(StopCause::kCode);
}

const char* CStopSignal::Cause() noexcept {
    switch (g_cause.load(std::memory_order_acquire)) {
        case StopCause::kNone:
            return "";
        case StopCause::kInterrupt:
            return "SIGINT";
        case StopCause::kTerminate:
            return "SIGTERM";
        default:
            return "a stop request";
    }
}

}  // namespace qvdemo
