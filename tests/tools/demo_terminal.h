// Runs the demo on a terminal of its own (a pseudo-terminal), as a person
// at a terminal does: what it shows there depends on the terminal and its
// locale. Its own file, since it needs the C library's util part.
#pragma once

#include <string>
#include <vector>

#include "tests/tools/demo_process.h"

namespace qvtest {

// Runs the demo with both its output streams on the terminal, with
// `environment` ("NAME=value") added to this process's; `out` holds all the
// terminal showed, `err` nothing.
DemoRun RunDemoInTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment);

}  // namespace qvtest
