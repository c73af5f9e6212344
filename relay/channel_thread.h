// CQVChannelThread: worker thread `index` of a channel's worker set; it runs
// the set's WorkLoop for the queue of the same number. The set raises its
// stop flag and wakes the queues before it destroys its workers.
#pragma once

#include <cstdint>

#include "host/os/os.h"

namespace qv {

class WorkerSet;

class CQVChannelThread final : public CORLA2::CThread {
public:
    ~CQVChannelThread() override { Stop(-1); }

    void SetOwner(WorkerSet* owner) noexcept { m_owner = owner; }
    void SetIndex(int32_t index) noexcept { m_index = index; }

protected:
    int32_t Run() noexcept override;

private:
    WorkerSet* m_owner = nullptr;
    int32_t m_index = 0;
};

}  // namespace qv
