// CStopSignal: the process's one stop request. SIGINT and SIGTERM (Ctrl-C,
// Ctrl-Break and closing the console on Windows) raise it once Install has
// run; code may raise it too (Request). Whatever runs a long loop, the demo's
// senders or a service's main loop, polls Requested or sleeps in WaitFor and
// ends its work when it is raised, so the process can still report what it
// did. A second signal after the first ends the process the default way,
// for when that work does not end.
//
// Process-wide state, never lowered once raised. Install is called on the
// main thread before other threads start; every other member may be called
// from any thread.
#pragma once

#include <chrono>

namespace qvdemo {

class CStopSignal {
public:
    // Takes SIGINT and SIGTERM for the stop request; later calls do nothing.
    static void Install();
    static bool Requested() noexcept;
    // Sleeps until the stop is requested or `timeout` passed; true when it is.
    static bool WaitFor(std::chrono::milliseconds timeout);
    // Raises the stop request as a signal would.
    static void Request() noexcept;
    // What raised it, for a report: "SIGINT", "SIGTERM", "a stop request";
    // empty while nothing did.
    static const char* Cause() noexcept;
};

}  // namespace qvdemo
