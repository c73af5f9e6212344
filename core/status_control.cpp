#include "core/status_control.h"

namespace qv {

CStatusControl::CStatusControl(CQVChannelImpl* owner) noexcept : m_owner(owner) {
    m_watchThread.SetOwner(m_owner);
    m_watchThread.SetHolder(this);
}

CStatusControl::~CStatusControl() {
    m_watchThread.Stop(-1);
}

}  // namespace qv
