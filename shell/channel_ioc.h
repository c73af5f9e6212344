// CQVChannelIoC: the facet ("com.brenvik.corla.IoC") through which the
// container injects configuration nodes and dependency services into its
// owning channel, on the set-up thread before initialisation.
#pragma once

#include "host/channel_interfaces.h"

namespace qv {

class CQVChannelImpl;

class CQVChannelIoC final : public IIoC {
public:
    explicit CQVChannelIoC(CQVChannelImpl* owner) noexcept : m_owner(owner) {}

    // Answers its own ID and, under the channel's service ID, the channel.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }

    int32_t SetConfig(const char* name, IKnown* node) noexcept override;
    int32_t SetDependService(const char* id, IKnown* service) noexcept override;

private:
    CQVChannelImpl* m_owner;
};

}  // namespace qv
