// CQVChannelImpl: initialisation, and the resources it allocates.
#include <algorithm>
#include <new>

#include "shell/channel.h"
#include "shell/channel_config.h"
#include "shell/channel_thread.h"

namespace qv {

int32_t CQVChannelImpl::OnInit() noexcept {
    // Resources are allocated once; a second initialisation would leak or
    // replace queues that workers may already drain.
    if (IsInitialised()) {
        return 1;
    }
    std::fill(std::begin(m_serverKey), std::end(m_serverKey), '\0');
    ICfgNode* appInfo = m_publicConfig != nullptr ? m_publicConfig->Child("AppInfo") : nullptr;
    if (appInfo == nullptr || !ReadAppInfo(appInfo, m_serverKey)) {
        return 1;
    }

    ChannelSettings settings;
    settings.sendIdCapacity = m_sendIdCapacity;
    if (ICfgNode* args = m_pluginConfig != nullptr ? m_pluginConfig->Child("args") : nullptr) {
        ReadChannelArgs(args, settings);
    }
    m_workerCount = settings.workerCount;
    m_sendIdCapacity = settings.sendIdCapacity;
    if (settings.filterFlag >= 0) {
        m_inFilter.store(settings.filterFlag);
        m_outFilter.store(settings.filterFlag);
    }

    if (m_messageFactory == nullptr) {
        return 1;
    }
    return AllocateResources(settings.maxWaiting, settings.maxDelay) ? 0 : 1;
}

bool CQVChannelImpl::AllocateResources(int32_t maxWaiting, int32_t maxDelay) noexcept {
    const auto count = static_cast<std::size_t>(m_workerCount);
    m_workers.reset(new (std::nothrow) CQVChannelThread[count]);
    m_workerHandles.reset(new (std::nothrow) CORLA2::THREAD_HANDLE[count]());
    m_workerQueues.reset(new (std::nothrow) IMsgQueue*[count]());
    if (!m_workers || !m_workerHandles || !m_workerQueues) {
        FreeResources();
        return false;
    }
    for (int32_t i = 0; i < m_workerCount; ++i) {
        m_workers[i].SetOwner(this);
        m_workers[i].SetIndex(i);
        IMsgQueue* queue = m_messageFactory->NewQueue();
        if (queue == nullptr) {
            FreeResources();
            return false;
        }
        m_workerQueues[i] = queue;
        queue->SetMaxDelay(maxDelay);
        queue->SetMaxWaiting(maxWaiting);
    }
    m_asySendIdPool.reset(new (std::nothrow) SendIDPool(m_sendIdCapacity, true));
    m_synSendIdPool.reset(new (std::nothrow) SendIDPool(m_sendIdCapacity, false));
    // One slot per slot index, so an answer finds its slot by indexing;
    // entry 0 belongs to no send ID.
    m_waitSlots.reset(new (std::nothrow) SyncWaitSlot[static_cast<std::size_t>(m_sendIdCapacity) + 1]);
    // A pool whose ID stack could not be had is empty: no plug-in could
    // register and no synchronous send could run, so that is a failure too.
    const auto poolComplete = [this](const std::unique_ptr<SendIDPool>& pool) {
        return pool && pool->Capacity() == m_sendIdCapacity;
    };
    if (!poolComplete(m_asySendIdPool) || !poolComplete(m_synSendIdPool) || !m_waitSlots ||
        !m_pluginLookup.Allocate(m_sendIdCapacity)) {
        FreeResources();
        return false;
    }
    return true;
}

void CQVChannelImpl::FreeResources() noexcept {
    FreeWorkers();
    FreeSendTables();
}

void CQVChannelImpl::FreeWorkers() noexcept {
    if (m_workerQueues) {
        for (int32_t i = 0; i < m_workerCount; ++i) {
            if (m_workerQueues[i] != nullptr) {
                m_messageFactory->FreeQueue(m_workerQueues[i]);
            }
        }
        m_workerQueues.reset();
    }
    m_workers.reset();
    m_workerHandles.reset();
}

void CQVChannelImpl::FreeSendTables() noexcept {
    m_waitSlots.reset();
    m_pluginLookup.Free();
    m_synSendIdPool.reset();
    m_asySendIdPool.reset();
}

}  // namespace qv
