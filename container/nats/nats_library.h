// CNatsLibrary: the NATS client's process-wide state. Opening the client
// library sets SIGPIPE to ignored for the whole process and closing it tears
// down every connection's threads, so the container owns it once, for as long
// as any NATS router, responder or connection lives; those take it by
// reference to show that it does.
//
// At most one exists at a time; the constructor throws std::runtime_error when
// another one lives or the client library cannot be opened. Make and destroy
// it on one thread, never from a NATS callback.
#pragma once

#include <cstdint>

namespace container {

class CNatsLibrary {
public:
    // How long destruction waits for the client's threads to wind down.
    static constexpr int64_t kCloseWaitMs = 5000;

    CNatsLibrary();
    ~CNatsLibrary();
    CNatsLibrary(const CNatsLibrary&) = delete;
    CNatsLibrary& operator=(const CNatsLibrary&) = delete;
};

}  // namespace container
