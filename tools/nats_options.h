// The credential and TLS options that qvdemo and qvresponder share, as they
// appear on the command line, and how they become SNatsSecurity. A password
// or token is never given on the command line itself: only the file or the
// environment variable that holds it.
//
// Filled on the main thread while the command line is read.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "container/nats/nats_security_settings.h"

namespace qvdemo {

struct NatsSecurityOptions {
    std::string user;
    std::string passwordFile;
    std::string passwordEnv;
    std::string tokenFile;
    std::string tokenEnv;
    std::string nkeySeedFile;
    std::string credsFile;
    container::SNatsTls tls;
};

// Adds the options, in a group of their own in --help, filling `options`.
void AddNatsSecurityOptions(CLI::App& app, NatsSecurityOptions& options);

// The settings the options give, with the password or token read from its
// file or variable; false, with a message naming the option, when one
// cannot be read. The message holds no secret.
bool ResolveNatsSecurity(const NatsSecurityOptions& options, container::SNatsSecurity& security, std::string& error);

}  // namespace qvdemo
