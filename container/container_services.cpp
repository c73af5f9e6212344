/*
 * Builds the two configuration trees; m_pub and m_plugin must stay declared before the references
 * to their children, because members initialise in declaration order.
 */
#include "container/container_services.h"

#include "host/ids.h"

namespace container {

CContainerServices::CContainerServices()
    : m_pub(qv::ids::kPublicConfig),
      m_appInfo(m_pub.AddChild(kAppInfoSection)),
      m_plugin(qv::ids::kPluginConfig),
      m_args(m_plugin.AddChild(kArgsSection)) {
    m_appInfo.SetAttr("AppName", kAppName)
        .SetAttr("AppID", kAppId)
        .SetAttr("SvrName", kSvrName)
        .SetAttr("SvrID", kSvrId);
}

}  // namespace container
