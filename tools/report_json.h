// The demo host's report as one JSON document for scripts: "library",
// "options", "tables" (an object keyed by function name, in function order,
// each with "function", "result", "columns" and "rows" as the reference
// container's response renders them) and "summary".
#pragma once

#include <string>

#include "tools/demo_report.h"

namespace qvdemo {

// Indented, ending with a line feed.
std::string RenderJson(const DemoReport& report);

}  // namespace qvdemo
