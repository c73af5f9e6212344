// CQVChannelThread: worker thread `index` of a channel; it runs the
// channel's WorkLoop for the queue of the same number. The channel sets its
// stop flag and wakes the queues before it destroys its workers.
#pragma once

#include <cstdint>

#include "host/os.h"

namespace qv {

class CQVChannelImpl;

class CQVChannelThread final : public CORLA2::CThread {
public:
    ~CQVChannelThread() override { Stop(-1); }

    void SetOwner(CQVChannelImpl* owner) noexcept { m_owner = owner; }
    void SetIndex(int32_t index) noexcept { m_index = index; }

protected:
    int32_t Run() noexcept override;

private:
    CQVChannelImpl* m_owner = nullptr;
    int32_t m_index = 0;
};

}  // namespace qv
