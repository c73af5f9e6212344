// Credentials and TLS through the tools as a user runs them: qvresponder and
// qvdemo --router against a real nats-server whose configuration and
// certificates the test writes into a folder of its own. Each credential
// form connects; a wrong one ends both tools with exit 1 and a message
// saying why; TLS checks the CA, the host name and the client certificate.
// Every byte either tool printed is searched for every secret of the case.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "container/log_service.h"
#include "container/message_factory.h"
#include "container/nats/nats_router.h"
#include "container/nats/nats_server_process.h"
#include "container/nats/nats_library.h"
#include "tests/nats/test_credentials.h"
#include "tests/support/flow_channel.h"
#include "tests/tools/demo_process.h"

namespace qvtest {
namespace {

namespace fs = std::filesystem;
using container::CNatsServerProcess;
using Clock = std::chrono::steady_clock;

// The pause between two looks at a child's output or at the log. It bounds nothing: the loops that
// use it end by kHangGuardMs.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Expected from both tools in every failing case, also where the credentials or TLS options
// themselves are at fault, as with a malformed seed file.
constexpr int kExitConnectionFailed = 1;
constexpr const char* kUser = "qvnode";
// The passwords and tokens go unescaped into URLs, and the right ones between quotes into a
// server's configuration. A value with '@', ':', '/' or a quote would change how those are read.
constexpr const char* kPassword = "pw-Kq7vX2mZ9";
constexpr const char* kWrongPassword = "pw-Wrong4Rj8";
constexpr const char* kToken = "tok-Hs3nB8qL5";
constexpr const char* kWrongToken = "tok-Wrong7Pd2";
// The tools are given these names as arguments and look the values up in their environment, so the
// secrets stay off the command line in those cases.
constexpr const char* kPasswordVariable = "QV_TEST_NATS_PASSWORD";
constexpr const char* kTokenVariable = "QV_TEST_NATS_TOKEN";
constexpr const char* kWrongTokenVariable = "QV_TEST_NATS_WRONG_TOKEN";
// A small workload: the demo's summary then says "20 answered, 0 lost". The
// synchronous time-out is the hang guard: only a missing answer reaches it.
const std::vector<std::string> kWorkload = {"--async",   "20", "--sync",    "20",
                                            "--plugins", "1",  "--timeout", std::to_string(kHangGuardMs)};
// Tied to the counts in kWorkload, as is the 40 in Run: change them together.
constexpr const char* kAllAnswered = "20 answered, 0 lost";

using Args = std::vector<std::string>;

// One run of both tools against one server.
struct ToolCase {
    const char* name;
    // Not owned. It must be running when Run is called, which reads the port from it.
    CNatsServerProcess* server;
    std::string scheme;    // "nats" or "tls"
    // Ends with '@' when not empty, because Run puts it directly before the host.
    std::string userInfo;  // written into the URL, "" for none
    Args demoArgs;
    Args responderArgs;
    // One text is looked for in both tools' standard error, so it has to be a part that both
    // messages share.
    const char* failure;  // nullptr: both connect; else in both tools' error
};

std::string PortOf(const CNatsServerProcess& server) {
    const std::string url = server.ClientUrl();
    return url.substr(url.rfind(':') + 1);
}

// Takes the first list by value, so a shared list such as withCa stays as it was and can be
// extended again for the next case.
Args Joined(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class NatsSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp here and the test body does not run, but TearDown still does, with
        // m_folder empty.
        if (CNatsServerProcess::Program().empty()) {
            GTEST_SKIP() << "no nats-server was found when this was built (Debian: nats-server)";
        }
        std::string pattern = (fs::temp_directory_path() / "qv-nats-security-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own writable
        // buffer. m_folder takes the name only once the folder exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        // Set before a test starts its first child, since a child gets the environment as it is at
        // its start.
        setenv(kPasswordVariable, kPassword, 1);
        setenv(kTokenVariable, kToken, 1);
        setenv(kWrongTokenVariable, kWrongToken, 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so changed options are put back for the
        // children of tests that run later.
        if (!m_tsanOptions.empty()) {
            setenv("TSAN_OPTIONS", m_tsanOptions.c_str(), 1);
        }
        if (!m_asanOptions.empty()) {
            setenv("ASAN_OPTIONS", m_asanOptions.c_str(), 1);
        }
        unsetenv(kPasswordVariable);
        unsetenv(kTokenVariable);
        unsetenv(kWrongTokenVariable);
        // With an error code remove_all does not throw, and a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        if (!m_folder.empty()) {
            fs::remove_all(m_folder, ignored);
        }
    }

    std::string SecretFile(const std::string& name, const std::string& text) {
        const std::string path = m_folder + "/" + name;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. The path comes
        // back even when writing failed.
        EXPECT_TRUE(WriteSecretFile(path, text)) << path;
        return path;
    }

    void Start(CNatsServerProcess& server, const std::string& config) {
        std::string error;
        // The text has to be set before the server starts, as it is the configuration for that
        // start.
        server.SetConfigText(config);
        ASSERT_TRUE(server.Start({}, error)) << error;
    }

    // Runs the responder and the demo for `tool`, checks how both ended and
    // that no secret reached any byte they wrote.
    void Run(const ToolCase& tool) {
        // One loop runs many cases through the same checks; this adds the case's name to each
        // failure reported until Run returns.
        SCOPED_TRACE(tool.name);
        const std::string url = tool.scheme + "://" + tool.userInfo + "127.0.0.1:" + PortOf(*tool.server);
        // Started before the demo, so that somebody listens when the first request is sent.
        ChildProcess responder = StartChild(QV_RESPONDER_PROGRAM, Joined({"--server", url}, tool.responderArgs));
        // A responder that should fail never prints its start line, so only the good cases wait
        // for it. FinishChild in the message runs only when the wait failed.
        if (tool.failure == nullptr) {
            ASSERT_TRUE(AwaitServing(responder)) << FinishChild(responder).err;
        }
        const DemoRun demo = RunDemo(Joined(Joined({"--router", url}, kWorkload), tool.demoArgs));
        // A connected responder serves until it is told to stop, so the signal must come before
        // FinishChild waits for its end. In a failing case it has to end by itself, with its own
        // exit code.
        if (tool.failure == nullptr) {
            kill(responder.pid, SIGTERM);
        }
        const DemoRun served = FinishChild(responder);
        if (tool.failure == nullptr) {
            EXPECT_EQ(demo.exitCode, 0) << demo.err;
            EXPECT_NE(demo.out.find(kAllAnswered), std::string::npos) << demo.out;
            EXPECT_EQ(served.exitCode, 0) << served.err;
            // 20 asynchronous and 20 synchronous requests make 40. The comma keeps a longer number
            // such as 400 from matching.
            EXPECT_NE(served.out.find("served 40,"), std::string::npos) << served.out;
        } else {
            EXPECT_EQ(demo.exitCode, kExitConnectionFailed) << demo.out << demo.err;
            EXPECT_NE(demo.err.find(tool.failure), std::string::npos) << demo.err;
            EXPECT_EQ(served.exitCode, kExitConnectionFailed) << served.out << served.err;
            EXPECT_NE(served.err.find(tool.failure), std::string::npos) << served.err;
        }
        // Checks both outcomes, and for all secrets of the test, not just those this case uses.
        // Entries must not be empty: an empty text is found in any output.
        for (const std::string& secret : m_secrets) {
            for (const std::string* bytes : {&demo.out, &demo.err, &served.out, &served.err}) {
                EXPECT_EQ(bytes->find(secret), std::string::npos) << "a secret was shown: " << *bytes;
            }
        }
    }

    // Waits for the responder's start line; false when it ended first.
    static bool AwaitServing(ChildProcess& responder) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
        while (OutputSoFar(responder).find("serving") == std::string::npos) {
            // A responder that neither prints the line nor ends gives false as well, once the hang
            // guard has passed.
            if (ChildEnded(responder) || Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    // A ThreadSanitizer build's tools, run over TLS, meet a race inside the
    // client library and OpenSSL (see the suppressions file); an
    // AddressSanitizer build's leak check at the end of such a tool crashed
    // once in its own tracer (a fresh root, the client's TLS threads still
    // winding down). This test's children skip both, and only they.
    void SuppressTlsLibraryRaces() {
        const char* options = std::getenv("TSAN_OPTIONS");
        if (options != nullptr) {
            // Copied before setenv, which may invalidate the pointer getenv returned. The copy is
            // also what TearDown puts back.
            m_tsanOptions = options;
            // A colon separates sanitizer options, so "a=1" becomes "a=1:suppressions=<path>".
            // This process read its own options when it started; only children started from now on
            // see the change.
            setenv("TSAN_OPTIONS", (m_tsanOptions + ":suppressions=" + QV_TLS_TSAN_SUPPRESSIONS).c_str(), 1);
        }
        const char* asanOptions = std::getenv("ASAN_OPTIONS");
        if (asanOptions != nullptr) {
            m_asanOptions = asanOptions;
            setenv("ASAN_OPTIONS", (m_asanOptions + ":detect_leaks=0").c_str(), 1);
        }
    }

    std::string m_folder;
    // Filled by a test before its first Run. While it is empty, Run's search for secrets checks
    // nothing.
    std::vector<std::string> m_secrets;
    std::string m_tsanOptions;  // as they were, when changed
    std::string m_asanOptions;  // as they were, when changed
};

TEST_F(NatsSecurity, EachCredentialFormConnectsAndAWrongOneFailsWithoutShowingASecret) {
    const TestNKey nkey = MakeNKey(container::NKeyKind::kUser);
    const TestNKey strangerNKey = MakeNKey(container::NKeyKind::kUser);
    const TestNKey accountNKey = MakeNKey(container::NKeyKind::kAccount);
    const TestCreds creds = MakeCreds();
    // The wrong ones are listed too: a tool must not show a credential even when the server
    // refuses it. The user name is no secret and may appear.
    m_secrets = {kPassword, kWrongPassword,    kToken,           kWrongToken,
                 nkey.seed, strangerNKey.seed, accountNKey.seed, creds.userSeed};

    CNatsServerProcess users;
    CNatsServerProcess token;
    CNatsServerProcess jwt;
    // This server accepts two forms: the password, and one NKey known by its public key alone. The
    // seed stays with the client, which proves that it holds it by signing.
    Start(users, "authorization { users: [ {user: " + std::string(kUser) + ", password: \"" + kPassword +
                     "\"}, {nkey: " + nkey.publicKey + "} ] }");
    Start(token, "authorization { token: \"" + std::string(kToken) + "\" }");
    Start(jwt, creds.serverConfig);

    // Some files end with a newline, as an editor leaves them, and some do not. If a tool took the
    // newline as part of the password, the first case would be refused.
    const std::string passwordFile = SecretFile("password", std::string(kPassword) + "\n");
    const std::string wrongPasswordFile = SecretFile("wrong-password", kWrongPassword);
    const std::string tokenFile = SecretFile("token", kToken);
    const std::string seedFile = SecretFile("user.nk", nkey.seed + "\n");
    const std::string strangerSeedFile = SecretFile("stranger.nk", strangerNKey.seed);
    const std::string badSeedFile = SecretFile("bad.nk", "SUNOTASEED");
    const std::string accountSeedFile = SecretFile("account.nk", accountNKey.seed);
    const std::string credsFile = SecretFile("user.creds", creds.credsText);
    const Args password = {"--user", kUser, "--password-file", passwordFile};

    // The demo and the responder have separate arguments, so one good case can cover two sources:
    // in the first, the demo reads the password from a file and the responder from a variable. In
    // a failing case both get the same fault, since both must report the same text.
    const std::vector<ToolCase> cases = {
        {"user and password, from a file and from a variable",
         &users,
         "nats",
         "",
         password,
         {"--user", kUser, "--password-env", kPasswordVariable},
         nullptr},
        {"token, from a variable and from a file",
         &token,
         "nats",
         "",
         {"--token-env", kTokenVariable},
         {"--token-file", tokenFile},
         nullptr},
        {"NKey seed file", &users, "nats", "", {"--nkey-seed-file", seedFile}, {"--nkey-seed-file", seedFile}, nullptr},
        {".creds file", &jwt, "nats", "", {"--creds", credsFile}, {"--creds", credsFile}, nullptr},
        {"user and password in the URL", &users, "nats", std::string(kUser) + ":" + kPassword + "@", {}, {}, nullptr},
        {"token in the URL", &token, "nats", std::string(kToken) + "@", {}, {}, nullptr},
        {"wrong password",
         &users,
         "nats",
         "",
         {"--user", kUser, "--password-file", wrongPasswordFile},
         {"--user", kUser, "--password-file", wrongPasswordFile},
         "Authorization Violation"},
        {"wrong password in the URL",
         &users,
         "nats",
         std::string(kUser) + ":" + kWrongPassword + "@",
         {},
         {},
         "Authorization Violation"},
        {"wrong token",
         &token,
         "nats",
         "",
         {"--token-env", kWrongTokenVariable},
         {"--token-env", kWrongTokenVariable},
         "Authorization Violation"},
        {"NKey the server does not know",
         &users,
         "nats",
         "",
         {"--nkey-seed-file", strangerSeedFile},
         {"--nkey-seed-file", strangerSeedFile},
         "Authorization Violation"},
        {"no credentials", &users, "nats", "", {}, {}, "Authorization Violation"},
        {"malformed seed file",
         &users,
         "nats",
         "",
         {"--nkey-seed-file", badSeedFile},
         {"--nkey-seed-file", badSeedFile},
         "holds no valid user seed"},
        {"two forms of credentials", &users, "nats", "", Joined(password, {"--token-env", kTokenVariable}),
         Joined(password, {"--token-env", kTokenVariable}), "more than one form of credentials"},
    };
    // A fatal failure inside Run ends that case only; the loop goes on with the next one, against
    // the same servers.
    for (const ToolCase& tool : cases) {
        Run(tool);
    }
}

TEST_F(NatsSecurity, TlsChecksTheCaTheHostNameAndTheClientCertificate) {
    // Must come before the first Run, because the tools inherit the changed options when they
    // start.
    SuppressTlsLibraryRaces();
    TestPki pki;
    std::string error;
    // The certificates and keys are written into the test's folder, so TearDown removes them with
    // it.
    ASSERT_TRUE(MakeTestPki(m_folder, pki, error)) << error;
    const std::string serverTls = "cert_file: \"" + pki.serverCert + "\", key_file: \"" + pki.serverKey + "\"";
    CNatsServerProcess tls;
    CNatsServerProcess localhostOnly;
    CNatsServerProcess mutualTls;
    CNatsServerProcess plain;
    Start(tls, "tls { " + serverTls + " }");
    Start(localhostOnly, "tls { cert_file: \"" + pki.localhostCert + "\", key_file: \"" + pki.localhostKey + "\" }");
    // With verify on, the server demands a client certificate and checks it against ca_file.
    Start(mutualTls, "tls { " + serverTls + ", ca_file: \"" + pki.caFile + "\", verify: true }");
    Start(plain, "");

    const Args withCa = {"--tls-ca", pki.caFile};
    // Extends withCa, so a case that uses withCa alone differs from this one in the client
    // certificate and key only.
    const Args withClientCertificate = Joined(withCa, {"--tls-cert", pki.clientCert, "--tls-key", pki.clientKey});
    // The texts about the issuer, the host name and the IP address are OpenSSL's own wording, so
    // another release of that library may need other texts here.
    const std::vector<ToolCase> cases = {
        {"tls:// with the CA", &tls, "tls", "", withCa, withCa, nullptr},
        {"nats:// with --tls and the CA", &tls, "nats", "", Joined(withCa, {"--tls"}), Joined(withCa, {"--tls"}),
         nullptr},
        {"without the CA", &tls, "tls", "", {}, {}, "unable to get local issuer certificate"},
        {"a host name the certificate does not show", &tls, "tls", "",
         Joined(withCa, {"--tls-hostname", "elsewhere.example"}),
         Joined(withCa, {"--tls-hostname", "elsewhere.example"}), "hostname mismatch"},
        {"the URL's host, which the certificate does not show", &localhostOnly, "tls", "", withCa, withCa,
         "IP address mismatch"},
        {"the name the certificate shows, given for the URL's host", &localhostOnly, "tls", "",
         Joined(withCa, {"--tls-hostname", "localhost"}), Joined(withCa, {"--tls-hostname", "localhost"}), nullptr},
        {"client certificate required and given", &mutualTls, "tls", "", withClientCertificate, withClientCertificate,
         nullptr},
        {"client certificate required and missing", &mutualTls, "tls", "", withCa, withCa,
         "may require a client certificate"},
        {"a client certificate without its key", &mutualTls, "tls", "", Joined(withCa, {"--tls-cert", pki.clientCert}),
         Joined(withCa, {"--tls-cert", pki.clientCert}), "needs its key"},
        {"tls:// to a server without TLS", &plain, "tls", "", withCa, withCa, "Secure Connection not available"},
    };
    for (const ToolCase& tool : cases) {
        Run(tool);
    }
}

// The router logs each reconnection with the server's URL: credentials in
// it are masked in the record.
TEST_F(NatsSecurity, ReconnectRecordShowsTheUrlMasked) {
    CNatsServerProcess server;
    Start(server, "authorization { user: " + std::string(kUser) + ", password: \"" + kPassword + "\" }");
    container::CMessageFactory factory;
    container::CLogService log;
    container::CNatsRouter::SSettings settings;
    // The credentials are put in the URL on purpose: without them there would be nothing to mask.
    settings.connection.urls = "nats://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + PortOf(server);
    // The router is given the library, the factory and the log, so all three are declared before
    // it and destroyed after it.
    container::CNatsLibrary library;
    container::CNatsRouter router(library, factory, log, settings);
    std::string error;
    ASSERT_TRUE(router.Start(error)) << error;
    // The mask stands for user and password together, while the host stays readable.
    EXPECT_NE(router.ConnectedUrl().find("://***@127.0.0.1"), std::string::npos) << router.ConnectedUrl();
    server.Stop();
    // The router knows this one URL only, so it can reconnect only if the server comes back on the
    // same port.
    ASSERT_TRUE(server.Restart(error)) << error;
    // Fetches the records anew at each call, as the reconnection is logged some time after Restart
    // has returned.
    const auto maskedRecord = [&] {
        for (const container::CLogService::Record& record : log.Records()) {
            if (record.text.find("://***@127.0.0.1") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (!maskedRecord() && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
    }
    // Closed before the last look at the log, so that what the router writes while closing is
    // searched for the password too.
    router.Close();
    EXPECT_TRUE(maskedRecord()) << "no reconnection record";
    // Looks at every record, not just the reconnection's, because any of them could carry the URL.
    for (const container::CLogService::Record& record : log.Records()) {
        EXPECT_EQ(record.text.find(kPassword), std::string::npos) << record.text;
    }
}

}  // namespace
}  // namespace qvtest
