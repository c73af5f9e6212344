// Test helper: one `qvdemo --serve 0` as a child process, from its start
// (the "serving http://127.0.0.1:PORT/" line read) until Stop, with a real
// HTTP client on its port. The destructor kills a child still running.
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/demo_process.h"

namespace qvtest {

class CServedDemo {
public:
    explicit CServedDemo(const std::vector<std::string>& arguments);
    ~CServedDemo();
    CServedDemo(const CServedDemo&) = delete;
    CServedDemo& operator=(const CServedDemo&) = delete;

    // 0 when no "serving" line came.
    int Port() const { return m_port; }
    pid_t Pid() const { return m_child.pid; }
    // What it wrote so far, for a failure's message.
    std::string Startup() { return OutputSoFar(m_child) + ErrorSoFar(m_child); }

    httplib::Client Client() const;
    httplib::Result Get(const std::string& path) const { return Client().Get(path.c_str()); }
    // The body of a 200 answer as JSON; null otherwise.
    nlohmann::json GetJson(const std::string& path) const;
    httplib::Result Send(const std::string& method, const std::string& path, const std::string& body,
                         const httplib::Headers& headers) const;

    // Ends the service as an operator does, and answers how it ended.
    DemoRun Stop(int signal = SIGTERM);

private:
    ChildProcess m_child;
    int m_port = 0;
};

}  // namespace qvtest
