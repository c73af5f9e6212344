// CServedDemo: one `qvdemo --serve 0` child for a test, from its start (its
// "serving http://127.0.0.1:PORT/" line read) until Stop signals it, with a
// real HTTP client for its endpoint. The destructor kills a child still
// running. One test thread drives it; Client and the requests may be used
// from any number of threads at once.
#pragma once

#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/demo_process.h"
#include "tests/tools/http_client.h"

namespace qvtest {

class CServedDemo {
public:
    explicit CServedDemo(const std::vector<std::string>& arguments);
    ~CServedDemo();
    CServedDemo(const CServedDemo&) = delete;
    CServedDemo& operator=(const CServedDemo&) = delete;

    // 0 when the child did not start serving.
    int Port() const { return m_port; }
    pid_t Pid() const { return m_child.pid; }
    // What it wrote so far, for a failure's message.
    std::string Startup();

    CHttpClient Client() const;
    HttpResult Get(const std::string& path) const;
    // The body of a 200 answer, null otherwise.
    nlohmann::json GetJson(const std::string& path) const;
    HttpResult Send(const std::string& method, const std::string& path, const std::string& body,
                    const HttpHeaders& headers) const;

    // Ends the service as an operator does, and answers how it ended.
    DemoRun Stop(int signal = SIGTERM);

private:
    ChildProcess m_child;
    int m_port = 0;
};

}  // namespace qvtest
