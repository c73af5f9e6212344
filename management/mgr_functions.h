// The channel's eight management functions, in the order that gives them
// their numbers 0 to 7.
#pragma once

#include <span>

#include "management/mgr_func_table.h"

namespace qv {

// Row names of the two kinds of traffic in the reports.
inline constexpr char kSynSendName[] = "SYNSend";
inline constexpr char kAsySendName[] = "ASYSend";

// The entries the constructor registers, number i at index i; the count is
// the table's own.
extern const std::span<const MgrFuncEntry> kMgrFunctions;

}  // namespace qv
