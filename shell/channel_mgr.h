// CQVChannelMgr: the manager facet ("com.brenvik.corla.Manager"). It runs
// management functions and turns the container's lifecycle events into the
// owning channel's start, stop and destruction.
#pragma once

#include "host/channel_interfaces.h"

namespace qv {

class CQVChannelImpl;

class CQVChannelMgr final : public IManager {
public:
    explicit CQVChannelMgr(CQVChannelImpl* owner) noexcept : m_owner(owner) {}

    // Answers its own ID and, under the channel's service ID, the channel.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }

    int32_t DoFunction(IMgrRequest* request, IMgrResponse* response) noexcept override;
    int32_t Reserved(void*) noexcept override { return 1; }
    // Always 1. After kEventDestroy this facet no longer exists.
    int32_t Notify(int32_t event, int32_t arg1, int32_t arg2) noexcept override;

private:
    CQVChannelImpl* m_owner;
};

}  // namespace qv
