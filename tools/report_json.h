// The demo host's report as one JSON document for scripts: "library",
// "options", "tables" (an object keyed by function name, in function order,
// each with "function", "result", "columns" and "rows" as the reference
// container's response renders them) and "summary".
#pragma once

#include <string>
#include <vector>

#include "tools/demo_report.h"

namespace qvdemo {

// Indented, ending with a line feed.
std::string RenderJson(const DemoReport& report);
// The document's "tables" member alone, for these tables, and one table
// alone as a member of it; indented the same way.
std::string RenderTablesJson(const std::vector<ManagementTable>& tables);
std::string RenderTableJson(const ManagementTable& table);

}  // namespace qvdemo
