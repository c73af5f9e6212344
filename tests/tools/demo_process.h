// Runs the built tools as child processes, the way a user runs them, and
// answers their exit code and everything they wrote to each stream. A child
// may also be started and left running (a service such as qvresponder), then
// signalled and finished.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

struct DemoRun {
    int exitCode;  // -1 when the program could not be started or did not exit
    std::string out;
    std::string err;
};

// A started child; its streams go to files until FinishChild reads them.
struct ChildProcess {
    pid_t pid = -1;  // -1 when it could not be started
    std::string program;
    std::string outPath;
    std::string errPath;
    bool reaped = false;  // ended and waited for; `status` holds how
    int status = 0;
};

// Starts `program` with these arguments (the program name is added), with
// standard input from /dev/null; it inherits this process's environment.
ChildProcess StartChild(const std::string& program, const std::vector<std::string>& arguments);
// What the child has written to standard output (error) so far.
std::string OutputSoFar(const ChildProcess& child);
std::string ErrorSoFar(const ChildProcess& child);
// Waits until the child's standard output (or error) holds `text`; false
// when it ended first or the hang guard passed.
bool AwaitText(ChildProcess& child, const std::string& text, bool errorStream = false);
// True once the child has ended (FinishChild then answers at once); false
// while it runs.
bool ChildEnded(ChildProcess& child);
// Waits for the child to end and answers its code and streams; the stream
// files are removed.
DemoRun FinishChild(ChildProcess& child);

// Runs the demo with these arguments and waits for it to end.
DemoRun RunDemo(const std::vector<std::string>& arguments);

}  // namespace qvtest
