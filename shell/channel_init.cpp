// CQVChannelImpl: initialisation from the injected configuration.
#include <algorithm>

#include "shell/channel.h"
#include "shell/channel_config.h"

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
    settings.sendIdCapacity = m_relay.SendIdCapacity();
    if (ICfgNode* args = m_pluginConfig != nullptr ? m_pluginConfig->Child("args") : nullptr) {
        ReadChannelArgs(args, settings);
    }
    if (settings.filterFlag >= 0) {
        m_relay.Trace().SetFilters(settings.filterFlag);
    }
    // The sizes are reported as configured even when allocation fails.
    m_relay.Configure({settings.workerCount, settings.sendIdCapacity, settings.maxWaiting, settings.maxDelay});
    if (m_messageFactory == nullptr) {
        return 1;
    }
    return m_relay.Allocate(m_messageFactory) ? 0 : 1;
}

}  // namespace qv
