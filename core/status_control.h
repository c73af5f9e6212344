// CStatusControl: holds the channel's status as one atomic 32-bit value, read
// and written from any thread without a lock.
//
// It embeds a watch thread object that is built and destroyed with it and
// never started: the channel needs no polling of its status, but the holder
// keeps the object so the two stay a pair (its destructor still stops it).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/os/os.h"

namespace qv {

// The shell's channel, named but never defined or dereferenced in core: the
// holder only keeps its owner's address, so no include climbs the layers.
class CQVChannelImpl;
class CStatusControl;

class CStatusControlThread final : public CORLA2::CThread {
public:
    ~CStatusControlThread() override { Stop(-1); }
    void SetOwner(CQVChannelImpl* owner) noexcept { m_owner = owner; }
    void SetHolder(CStatusControl* holder) noexcept { m_holder = holder; }

protected:
    int32_t Run() noexcept override { return 0; }

private:
    CQVChannelImpl* m_owner = nullptr;
    CStatusControl* m_holder = nullptr;
};

class CStatusControl {
public:
    explicit CStatusControl(CQVChannelImpl* owner) noexcept;
    virtual ~CStatusControl();
    CStatusControl(const CStatusControl&) = delete;
    CStatusControl& operator=(const CStatusControl&) = delete;

    void SetStatus(int32_t status) noexcept { m_status.store(status, std::memory_order_release); }
    int32_t GetStatus() const noexcept { return m_status.load(std::memory_order_acquire); }

private:
    CQVChannelImpl* m_owner;
    std::atomic<int32_t> m_status{0};
    CStatusControlThread m_watchThread;
};

}  // namespace qv
