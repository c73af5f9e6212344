/*
 * Runs a nats-server as a child process and learns its addresses from the ports file it writes.
 * Start forgets the old URLs and calls Restart, which builds the command line, launches the
 * program and polls for that file. The URLs read from it are kept, so a later Restart asks for the
 * same ports. m_pid is the shared state: positive while there is a child to signal and reap, -1
 * otherwise. End a running server before starting again, since a launch overwrites m_pid.
 */
#include "container/nats/nats_server_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace container {

namespace {

namespace fs = std::filesystem;

// A hang guard for the server to come up or go; it takes milliseconds.
constexpr auto kServerStartGuard = std::chrono::seconds(20);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr const char* kRandomPort = "-1";

// The first URL listed under `key` in the ports file's JSON, or "".
std::string FirstUrl(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":[\"";
    const size_t start = json.find(marker);
    if (start == std::string::npos) {
        return "";
    }
    const size_t first = start + marker.size();
    return json.substr(first, json.find('"', first) - first);
}

std::string PortOf(const std::string& url) {
    return url.substr(url.rfind(':') + 1);
}

}  // namespace

std::string CNatsServerProcess::Program() {
    return QV_NATS_SERVER;
}

CNatsServerProcess::CNatsServerProcess() {
    std::string pattern = (fs::temp_directory_path() / "qv-nats-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string. On failure m_folder stays
    // empty and Restart reports it.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_folder = pattern;
    }
}

CNatsServerProcess::~CNatsServerProcess() {
    // The server has to be gone first, or it could still write into the folder being removed.
    Stop();
    std::error_code ignored;
    if (!m_folder.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        fs::remove_all(m_folder, ignored);
    }
}

bool CNatsServerProcess::Start(const SOptions& options, std::string& error) {
    m_options = options;
    // Empty URLs make Restart ask for random ports instead of the previous ones.
    m_clientUrl.clear();
    m_clusterUrl.clear();
    return Restart(error);
}

bool CNatsServerProcess::Restart(std::string& error) {
    if (m_folder.empty()) {
        error = "no temporary folder";
        return false;
    }
    std::vector<std::string> arguments = {Program(),
                                          "-a",
                                          "127.0.0.1",
                                          "-p",
                                          m_clientUrl.empty() ? kRandomPort : PortOf(m_clientUrl),
                                          "--ports_file_dir",
                                          m_folder,
                                          "-l",
                                          m_folder + "/server.log"};
    if (m_options.maxPayload > 0 || !m_configText.empty()) {
        const std::string config = m_folder + "/server.conf";
        std::ofstream file(config);
        if (m_options.maxPayload > 0) {
            file << "max_payload: " << m_options.maxPayload << "\n";
        }
        file << m_configText << "\n";
        // Closing flushes the text to disk before the server is launched to read it.
        file.close();
        arguments.insert(arguments.end(), {"-c", config});
    }
    if (m_options.clustered) {
        const std::string port = m_clusterUrl.empty() ? kRandomPort : PortOf(m_clusterUrl);
        arguments.insert(arguments.end(), {"--cluster_name", "qvtest", "--cluster", "nats://127.0.0.1:" + port});
        if (!m_options.routeTo.empty()) {
            arguments.insert(arguments.end(), {"--routes", m_options.routeTo});
        }
    }
    std::string ports;
    // On failure the stored URLs are untouched, so another Restart tries the same ports.
    if (!Launch(arguments, error) || !AwaitPortsFile(ports, error)) {
        return false;
    }
    m_clientUrl = FirstUrl(ports, "nats");
    if (m_options.clustered) {
        m_clusterUrl = FirstUrl(ports, "cluster");
    }
    return true;
}

bool CNatsServerProcess::Launch(const std::vector<std::string>& arguments, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // posix_spawn wants char* but does not write through it. The pointers borrow from
        // `arguments`, which has to outlive the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // An old ports file would look like a ready server.
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, ignored)) {
        if (entry.path().extension() == ".ports") {
            fs::remove(entry.path(), ignored);
        }
    }
    // Does not search PATH, so the program has to be given as a path.
    if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        error = "cannot run " + arguments[0];
        return false;
    }
    return true;
}

bool CNatsServerProcess::AwaitPortsFile(std::string& contents, std::string& error) {
    // The process id in the name ties the file to this child, not to another server.
    const fs::path file = fs::path(m_folder) / ("nats-server_" + std::to_string(m_pid) + ".ports");
    const auto deadline = std::chrono::steady_clock::now() + kServerStartGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A successful wait reaps the child, so its id may be reused by the system; m_pid is reset
        // so that no later signal goes to a stranger.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            error = "nats-server exited at start; see " + m_folder + "/server.log";
            return false;
        }
        std::ifstream in(file);
        // A file not there yet reads as empty, and the loop goes on.
        contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The file is written whole once every listener is open.
        if (!contents.empty() && contents.back() == '}') {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    error = "nats-server wrote no ports file within the hang guard";
    // Ends and reaps the child, so a failed start leaves no process behind.
    Kill();
    return false;
}

void CNatsServerProcess::Stop() {
    EndWith(SIGTERM);
}

void CNatsServerProcess::Kill() {
    EndWith(SIGKILL);
}

void CNatsServerProcess::Pause() {
    if (m_pid > 0 && kill(m_pid, SIGSTOP) == 0) {
        // Returns once it has stopped: until then it may still answer.
        int status = 0;
        waitpid(m_pid, &status, WUNTRACED);
        m_paused = true;
    }
}

void CNatsServerProcess::Resume() {
    // m_paused makes a Resume without a Pause do nothing.
    if (m_pid > 0 && m_paused && kill(m_pid, SIGCONT) == 0) {
        m_paused = false;
    }
}

void CNatsServerProcess::EndWith(int signal) {
    if (m_pid <= 0) {
        return;
    }
    // The signal is sent before SIGCONT, so it is already pending when a paused server wakes.
    kill(m_pid, signal);
    if (m_paused) {
        // A stopped process takes no signal but SIGKILL until it continues.
        kill(m_pid, SIGCONT);
        m_paused = false;
    }
    int status = 0;
    // Blocks without a time limit until the child has exited, so its ports and files are released
    // when Stop or Kill returns.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

}  // namespace container
