// The demo host's report as text for a reader: the library's descriptor
// (printed before the run, so the channel's notices follow it), then the
// eight management tables in function order and the summary.
#pragma once

#include <string>

#include "tools/demo_report.h"

namespace qvdemo {

std::string RenderLibraryText(const DemoReport& report);
std::string RenderResultsText(const DemoReport& report);

}  // namespace qvdemo
