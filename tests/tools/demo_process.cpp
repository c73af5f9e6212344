/*
 * Spawns programs with their streams redirected to temporary files, lets a test watch those files
 * while the child runs, and turns its end into an exit code and text. StartChild fills the
 * ChildProcess that the other functions take. ChildEnded and FinishChild may both wait for the
 * process, so they share `reaped` and `status` to collect its exit status once. FinishChild comes
 * last, since it deletes the files that OutputSoFar and ErrorSoFar read.
 */
#include "tests/tools/demo_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qvtest {

namespace {

constexpr int kNotRun = -1;
constexpr mode_t kOwnerReadWrite = 0600;
constexpr auto kTextHangGuard = std::chrono::seconds(20);
constexpr auto kTextPollInterval = std::chrono::milliseconds(5);

// A file that cannot be opened reads as an empty string, just like one with nothing in it.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

ChildProcess StartChild(const std::string& program, const std::vector<std::string>& arguments) {
    // Streams go to files rather than pipes, so a chatty child never blocks
    // on a pipe nobody reads yet.
    static std::atomic<int> runs{0};
    // The process ID keeps parallel test processes apart, and the atomic counter keeps children of
    // this process apart, even when threads start them together.
    const std::string stem =
        ::testing::TempDir() + "qvchild_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    ChildProcess child{kNotRun, program, stem + ".out", stem + ".err"};

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into `words`, which must be complete by now: a later insertion could
    // move the strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     kOwnerReadWrite);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     kOwnerReadWrite);
    // No PATH search is made, so `program` must be a path. After a failure the pid is reset,
    // because its value is then unspecified.
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = kNotRun;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::string OutputSoFar(const ChildProcess& child) {
    return Read(child.outPath);
}

std::string ErrorSoFar(const ChildProcess& child) {
    return Read(child.errPath);
}

bool AwaitText(ChildProcess& child, const std::string& text, bool errorStream) {
    const auto deadline = std::chrono::steady_clock::now() + kTextHangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read again on each poll, so a text that arrives in two writes is still
        // found.
        const std::string seen = errorStream ? ErrorSoFar(child) : OutputSoFar(child);
        if (seen.find(text) != std::string::npos) {
            return true;
        }
        if (ChildEnded(child)) {
            return false;
        }
        std::this_thread::sleep_for(kTextPollInterval);
    }
    return false;
}

bool ChildEnded(ChildProcess& child) {
    // A process can be waited for once only, hence the flag. WNOHANG makes waitpid return 0 while
    // the child runs, which leaves `reaped` false.
    if (child.pid > 0 && !child.reaped) {
        child.reaped = waitpid(child.pid, &child.status, WNOHANG) == child.pid;
    }
    // A child that never started counts as ended, so AwaitText gives up on it at once.
    return child.pid <= 0 || child.reaped;
}

DemoRun FinishChild(ChildProcess& child) {
    DemoRun run{kNotRun, {}, {}};
    const bool started = child.pid > 0;
    if (started && !child.reaped) {
        child.reaped = waitpid(child.pid, &child.status, 0) == child.pid;
    }
    const int status = child.status;
    // A child that calls exit(4) gives 4; one killed by signal 15 keeps -1 here and gets "ended by
    // signal 15" added to its error text below.
    if (child.reaped && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = Read(child.outPath);
    run.err = Read(child.errPath);
    std::remove(child.outPath.c_str());
    std::remove(child.errPath.c_str());
    if (!started) {
        run.err += "could not start " + child.program;
    } else if (child.reaped && WIFSIGNALED(status)) {
        run.err += "ended by signal " + std::to_string(WTERMSIG(status));
    }
    child.pid = kNotRun;
    return run;
}

DemoRun RunDemo(const std::vector<std::string>& arguments) {
    ChildProcess child = StartChild(QV_DEMO_PROGRAM, arguments);
    return FinishChild(child);
}

}  // namespace qvtest
