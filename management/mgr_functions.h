// The channel's eight management functions, in the order that gives them
// their numbers 0 to 7.
#pragma once

#include "management/mgr_func_table.h"

namespace qv {

inline constexpr int32_t kMgrFunctionCount = 8;

// Row names of the two kinds of traffic in the reports.
inline constexpr char kSynSendName[] = "SYNSend";
inline constexpr char kAsySendName[] = "ASYSend";

// The entries the constructor registers, number i at index i.
extern const MgrFuncEntry kMgrFunctions[kMgrFunctionCount];

}  // namespace qv
