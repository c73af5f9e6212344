#include "tests/tools/demo_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qvtest {

namespace {

constexpr int kNotRun = -1;
constexpr mode_t kOwnerReadWrite = 0600;

std::string ReadAndRemove(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

}  // namespace

DemoRun RunDemo(const std::vector<std::string>& arguments) {
    // Streams go to files rather than pipes, so a chatty child never blocks
    // on a pipe nobody reads yet.
    static std::atomic<int> runs{0};
    const std::string stem = ::testing::TempDir() + "qvdemo_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
    const std::string outPath = stem + ".out";
    const std::string errPath = stem + ".err";

    std::vector<std::string> words{QV_DEMO_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     kOwnerReadWrite);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     kOwnerReadWrite);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    DemoRun run{kNotRun, {}, {}};
    int status = 0;
    if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadAndRemove(outPath);
    run.err = ReadAndRemove(errPath);
    if (spawned != 0) {
        run.err += "could not start " + words[0];
    } else if (WIFSIGNALED(status)) {
        run.err += "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

}  // namespace qvtest
