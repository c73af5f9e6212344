// Runs the built demo host as a child process, the way a user runs it, and
// answers its exit code and everything it wrote to each stream.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

struct DemoRun {
    int exitCode;  // -1 when the demo could not be started or did not exit
    std::string out;
    std::string err;
};

// Runs the demo with these arguments (the program name is added) and waits
// for it to end.
DemoRun RunDemo(const std::vector<std::string>& arguments);

}  // namespace qvtest
