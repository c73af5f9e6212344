#include "container/nats/nats_library.h"

#include <nats/nats.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace container {

namespace {
// The client's default spin count for its internal locks.
constexpr int64_t kDefaultLockSpinCount = -1;
std::atomic<bool> g_open{false};
}  // namespace

CNatsLibrary::CNatsLibrary() {
    if (g_open.exchange(true)) {
        throw std::runtime_error("the NATS client library is already owned by another CNatsLibrary");
    }
    const natsStatus status = nats_Open(kDefaultLockSpinCount);
    if (status != NATS_OK) {
        g_open = false;
        throw std::runtime_error(std::string("cannot open the NATS client library: ") + natsStatus_GetText(status));
    }
}

CNatsLibrary::~CNatsLibrary() {
    // Every connection is destroyed by now, so waiting cannot deadlock; a
    // time-out only means the client's threads finish on their own.
    const natsStatus closed = nats_CloseAndWait(kCloseWaitMs);
    CMutexLock lock(m_keptLock);
    if (closed != NATS_OK) {
        // A client thread may still call back into what was kept.
        for (std::shared_ptr<void>& state : m_kept) {
            new std::shared_ptr<void>(std::move(state));  // NOLINT(cppcoreguidelines-owning-memory)
        }
    }
    m_kept.clear();
    g_open = false;
}

void CNatsLibrary::KeepUntilClosed(std::shared_ptr<void> state) {
    CMutexLock lock(m_keptLock);
    m_kept.push_back(std::move(state));
}

}  // namespace container
