// CNatsServerProcess: a nats-server of its own for a test or a benchmark
// run, listening on loopback only. Start picks free ports (the server chooses them and writes them to
// its ports file, which also tells that it is ready); a restart reuses them.
// Stop ends the server by its process id (SIGTERM), Kill with SIGKILL; Pause
// and Resume freeze and thaw it (SIGSTOP, SIGCONT). The
// destructor stops a running server and removes its folder.
//
// Used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace container {

class CNatsServerProcess {
public:
    struct SOptions {
        int64_t maxPayload = 0;  // bytes; 0: the server's default
        bool clustered = false;  // listens for routes from other servers
        std::string routeTo;     // a cluster URL to join, "" for none
    };

    // The nats-server program the build found, "" when none.
    static std::string Program();

    CNatsServerProcess();
    ~CNatsServerProcess();
    CNatsServerProcess(const CNatsServerProcess&) = delete;
    CNatsServerProcess& operator=(const CNatsServerProcess&) = delete;

    // Starts the server and waits for its ports file; false, with the reason
    // in `error`, when it does not come up within the hang guard.
    bool Start(const SOptions& options, std::string& error);
    // Configuration text (users, permissions, tls) for the starts that follow,
    // written to the server's folder; the loopback address and the ports of
    // the command line win over any the text names.
    void SetConfigText(std::string text) { m_configText = std::move(text); }
    // Starts it again on the ports of the first start.
    bool Restart(std::string& error);
    void Stop();
    void Kill();
    // Freezes the server (SIGSTOP) and returns once it has stopped: its
    // connections stay open and silent, as a hung server's do, until
    // Resume or an end.
    void Pause();
    void Resume();
    bool Running() const noexcept { return m_pid > 0; }

    // "nats://127.0.0.1:<port>" for clients, and the cluster's route URL.
    // The folder holds the server's files and is removed with it.
    std::string ClientUrl() const { return m_clientUrl; }
    std::string ClusterUrl() const { return m_clusterUrl; }
    std::string Folder() const { return m_folder; }

private:
    bool Launch(const std::vector<std::string>& arguments, std::string& error);
    bool AwaitPortsFile(std::string& contents, std::string& error);
    void EndWith(int signal);

    std::string m_folder;
    SOptions m_options;
    std::string m_configText;
    pid_t m_pid = -1;
    bool m_paused = false;
    std::string m_clientUrl;
    std::string m_clusterUrl;
};

}  // namespace container
