/*
 * Forwards management calls and lifecycle events to the owning channel on the caller's thread, so
 * a stop event blocks until the channel's wait for its workers ends.
 */
#include "shell/channel_mgr.h"

#include "host/ids.h"
#include "shell/channel.h"
#include "shell/interface_query.h"

namespace qv {

int32_t CQVChannelMgr::QueryInterface(const char* id, IKnown** out) noexcept {
    const InterfaceAnswer answers[] = {{m_owner->ServiceId(), m_owner}, {ids::kManager, this}};
    return AnswerInterface(id, out, answers);
}

int32_t CQVChannelMgr::DoFunction(IMgrRequest* request, IMgrResponse* response) noexcept {
    return m_owner->DoMgrFunction(request, response);
}

int32_t CQVChannelMgr::Notify(int32_t event, int32_t, int32_t) noexcept {
    switch (event) {
        case kEventStart:
            m_owner->OnStart();
            break;
        case kEventStop:
            m_owner->OnStop();  // the wait result is not passed on
            break;
        case kEventDestroy:
            m_owner->OnDestroy();  // destroys this facet too: touch nothing after
            break;
        case kEventReserved:
            m_owner->OnReserved();
            break;
        default:
            break;
    }
    // Unknown events answer 1 as well. This line also runs after OnDestroy, so it must stay a
    // constant: reading a member here would touch a freed object.
    return 1;
}

}  // namespace qv
