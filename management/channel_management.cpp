// CQVChannelImpl: the management function table and its dispatch.
#include <memory>

#include "management/mgr_func_entry.h"
#include "shell/channel.h"

namespace qv {

// Numbers follow the order of the calls. The count moves on only after the insert, so a throw
// leaves no gap in the numbering.
void CQVChannelImpl::AddMgrFunc(MgrFuncHandler handler, const char* name) {
    m_mgrFuncs.emplace(static_cast<uint32_t>(m_mgrFuncCount),
                       std::make_unique<MgrFuncEntry>(MgrFuncEntry{handler, name}));
    ++m_mgrFuncCount;
}

int32_t CQVChannelImpl::DoMgrFunction(IMgrRequest* request, IMgrResponse* response) noexcept {
    if (request == nullptr || response == nullptr) {
        return -1;
    }
    // A negative function_id wraps to a large key: -1 looks up 4294967295 and ends in the -1
    // answer below.
    const auto entry = m_mgrFuncs.find(static_cast<uint32_t>(request->GetInt("function_id")));
    if (entry == m_mgrFuncs.end()) {
        return -1;
    }
    return entry->second->handler(*this, request, response);
}

}  // namespace qv
