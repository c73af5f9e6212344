#include "relay/channel_thread.h"

#include "relay/worker_set.h"

namespace qv {

// Without an owner the thread ends at once with 1.
int32_t CQVChannelThread::Run() noexcept {
    return m_owner != nullptr ? m_owner->WorkLoop(m_index) : 1;
}

}  // namespace qv
