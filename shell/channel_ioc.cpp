/*
 * Passes each injected node or service straight to the owning channel and returns its result; the
 * facet keeps no state besides the owner pointer.
 */
#include "shell/channel_ioc.h"

#include "host/ids.h"
#include "shell/channel.h"
#include "shell/interface_query.h"

namespace qv {

int32_t CQVChannelIoC::QueryInterface(const char* id, IKnown** out) noexcept {
    // The service ID is read on each call because it is set only after the channel's constructor
    // has finished.
    const InterfaceAnswer answers[] = {{m_owner->ServiceId(), m_owner}, {ids::kIoC, this}};
    return AnswerInterface(id, out, answers);
}

int32_t CQVChannelIoC::SetConfig(const char* name, IKnown* node) noexcept {
    return m_owner->SetConfig(name, node);
}

int32_t CQVChannelIoC::SetDependService(const char* id, IKnown* service) noexcept {
    return m_owner->SetDependService(id, service);
}

}  // namespace qv
