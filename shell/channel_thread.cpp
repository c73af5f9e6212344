/*
 * Runs the owner's work loop for this thread's index, or ends at once with 1 when no owner was
 * set.
 */
#include "shell/channel_thread.h"

#include "shell/channel.h"

namespace qv {

int32_t CQVChannelThread::Run() noexcept {
    return m_owner != nullptr ? m_owner->WorkLoop(m_index) : 1;
}

}  // namespace qv
