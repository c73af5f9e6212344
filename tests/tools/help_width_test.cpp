// Every tool's --help fits a 100-column terminal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/demo_process.h"

namespace qvtest {
namespace {

constexpr size_t kHelpWidth = 100;
constexpr int kExitOk = 0;

// The tools built in this tree, as "path,path,…" (the NATS and benchmark
// ones only when they are built).
std::vector<std::string> Programs() {
    std::vector<std::string> programs;
    std::istringstream list(QV_HELP_PROGRAMS);
    std::string program;
    while (std::getline(list, program, ',')) {
        programs.push_back(program);
    }
    return programs;
}

TEST(ToolHelp, EveryLineOfEveryToolsHelpFitsOneHundredColumns) {
    for (const std::string& program : Programs()) {
        ChildProcess child = StartChild(program, {"--help"});
        const DemoRun run = FinishChild(child);
        EXPECT_EQ(run.exitCode, kExitOk) << program << run.err;
        EXPECT_GT(run.out.size(), 0u) << program;
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            // Columns, not bytes: a UTF-8 character counts once.
            size_t columns = 0;
            for (const unsigned char c : line) {
                columns += (c & 0xC0) != 0x80 ? 1 : 0;
            }
            EXPECT_LE(columns, kHelpWidth) << program << ": " << line;
        }
    }
}

}  // namespace
}  // namespace qvtest
