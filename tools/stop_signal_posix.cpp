// CStopSignal on POSIX: the handler may only touch async-signal-safe state,
// so it stores the signal's number and writes one byte into a pipe that is
// never read. Waiting is poll on the pipe's read end, which stays readable
// for every waiter from the first stop on.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "tools/stop_signal.h"

namespace qvdemo {

namespace {

// Cause value of a request from code; signals store their own numbers.
constexpr int kRequestedByCode = -1;
constexpr int kNoPipe = -1;

std::atomic<int> g_cause{0};
int g_pipe[2] = {kNoPipe, kNoPipe};
std::once_flag g_installed;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free store");

void Raise(int cause) noexcept {
    int none = 0;
    g_cause.compare_exchange_strong(none, cause);
    if (g_pipe[1] != kNoPipe) {
        const int savedErrno = errno;  // the interrupted code may be reading it
        const char byte = 1;
        [[maybe_unused]] const ssize_t put = write(g_pipe[1], &byte, 1);
        errno = savedErrno;
    }
}

extern "C" void OnStopSignal(int signal) {
    Raise(signal);
}

}  // namespace

void CStopSignal::Install() {
    std::call_once(g_installed, [] {
        // Non-blocking, so that the handler never waits on a full pipe.
        if (pipe(g_pipe) != 0) {
            g_pipe[0] = g_pipe[1] = kNoPipe;
        } else {
            for (const int end : g_pipe) {
                fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
                fcntl(end, F_SETFD, FD_CLOEXEC);
            }
        }
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: the next signal ends the process; SA_RESTART: system
        // calls interrupted by the first carry on.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    });
}

bool CStopSignal::Requested() noexcept {
    return g_cause.load(std::memory_order_acquire) != 0;
}

bool CStopSignal::WaitFor(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kPollSlice = std::chrono::milliseconds(50);  // without a pipe: how often to look
    const auto deadline = Clock::now() + timeout;
    while (!Requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (g_pipe[0] == kNoPipe) {
            poll(nullptr, 0, static_cast<int>(std::min(left, kPollSlice).count()));
            continue;
        }
        pollfd readable = {g_pipe[0], POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));  // EINTR: look again
    }
    return true;
}

void CStopSignal::Request() noexcept {
    Raise(kRequestedByCode);
}

const char* CStopSignal::Cause() noexcept {
    switch (g_cause.load(std::memory_order_acquire)) {
        case 0:
            return "";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "a stop request";
    }
}

}  // namespace qvdemo
