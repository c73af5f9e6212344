#include "management/mgr_functions.h"

namespace qv {

// Handlers are attached as the management functions are built.
const MgrFuncEntry kMgrFunctions[kMgrFunctionCount] = {
    {nullptr, "mf_GetFuncList"}, {nullptr, "GetMsgsInQ"}, {nullptr, "GetBizsInfo"},
    {nullptr, "GetSendIDInfo"},  {nullptr, "StartFilter"}, {nullptr, "StopFilter"},
    {nullptr, "GetConfig"},      {nullptr, "GetTransferInfo"},
};

}  // namespace qv
