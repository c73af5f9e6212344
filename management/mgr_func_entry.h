// MgrFuncEntry: one management function of a channel's table, its handler
// and the name "mf_GetFuncList" reports for it.
#pragma once

#include "shell/channel.h"

namespace qv {

struct MgrFuncEntry {
    MgrFuncHandler handler;
    const char* name;
};

}  // namespace qv
