/*
 * Forks the demo onto a new pseudo-terminal, collects what it shows until the terminal closes, and
 * then takes its exit code. Output is read before the wait, because a child blocked on a full
 * terminal buffer would never end.
 */
#include "tests/tools/demo_terminal.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace qvtest {

namespace {
constexpr int kNotRun = -1;
constexpr int kExecFailed = 127;
}  // namespace

DemoRun RunDemoInTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    CommandLine command(QV_DEMO_PROGRAM, arguments);
    std::vector<std::string> settings = environment;  // putenv keeps the strings it is given
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        for (std::string& setting : settings) {
            // This runs in the forked child, so the test's own environment stays as it was.
            putenv(setting.data());
        }
        execv(command.Argv()[0], command.Argv());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(kExecFailed);
    }
    DemoRun run{kNotRun, {}, {}};
    if (pid < 0) {
        run.err = "no pseudo-terminal";
        return run;
    }
    // Until the child closes its end: read then fails (EIO on Linux).
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<size_t>(got));
    }
    close(terminal);
    int status = 0;
    // A child ended by a signal leaves the exit code at -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    return run;
}

}  // namespace qvtest
