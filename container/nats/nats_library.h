// CNatsLibrary: the NATS client's process-wide state. Opening the client
// library sets SIGPIPE to ignored for the whole process and closing it tears
// down every connection's threads, so the container owns it once, for as long
// as any NATS router, responder or connection lives; those take it by
// reference to show that it does.
//
// It also keeps what the client's callbacks use (KeepUntilClosed) until the
// client has made its last callback: the client holds a connection, and may
// call back for it, after natsConnection_Destroy returns; only when closing
// the client library has waited for all its threads is none left.
//
// At most one exists at a time; the constructor throws std::runtime_error when
// another one lives or the client library cannot be opened. Make and destroy
// it on one thread, never from a NATS callback; any thread may call
// KeepUntilClosed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "container/mutex.h"

namespace container {

class CNatsLibrary {
public:
    // How long destruction waits for the client's threads to wind down.
    static constexpr int64_t kCloseWaitMs = 5000;

    CNatsLibrary();
    ~CNatsLibrary();
    CNatsLibrary(const CNatsLibrary&) = delete;
    CNatsLibrary& operator=(const CNatsLibrary&) = delete;

    // Keeps `state` alive until the client's threads have ended; should they
    // not end within kCloseWaitMs, it is never freed.
    void KeepUntilClosed(std::shared_ptr<void> state);

private:
    CMutex m_keptLock;
    std::vector<std::shared_ptr<void>> m_kept QV_GUARDED_BY(m_keptLock);
};

}  // namespace container
