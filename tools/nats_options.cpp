/*
 * Turns the command line's NATS credential and TLS options into the settings a connection takes,
 * in two steps around the parse. The options are first bound to a struct that CLI11 fills while
 * parsing; resolving then copies names, paths and TLS settings across and reads the password and
 * token from their file or environment variable. Those secrets are never accepted as argument
 * values, only the place to find them.
 */
#include "tools/nats_options.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qvdemo {

namespace {

constexpr const char* kGroup = "NATS credentials and TLS";
constexpr const char* kLineEnd = "\r\n";

// The secret in a file (its first line) or an environment variable, from
// whichever of the two options was given; false with the reason.
bool ReadSecret(const std::string& file, const std::string& variable, const char* fileOption,
                const char* variableOption, std::string& secret, std::string& error) {
    // Checked before anything is read, so neither source silently wins over the other.
    if (!file.empty() && !variable.empty()) {
        error = std::string(fileOption) + " and " + variableOption + " both given: choose one";
        return false;
    }
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in) {
            error = std::string(fileOption) + ": cannot read " + file;
            return false;
        }
        secret.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Cuts at the first CR or LF, so "pw\r\nnote" becomes "pw"; blanks before the line end
        // stay part of the secret. Without a line end the search gives npos, which erase would
        // reject by throwing, so min turns it into size and nothing is removed.
        secret.erase(std::min(secret.find_first_of(kLineEnd), secret.size()));
        // Also true when the file has text but its first line is blank.
        if (secret.empty()) {
            error = std::string(fileOption) + ": " + file + " is empty";
            return false;
        }
    } else if (!variable.empty()) {
        // Read once on the main thread while the command line is parsed,
        // before any thread that could change the environment runs.
        const char* value = std::getenv(variable.c_str());  // NOLINT(concurrency-mt-unsafe)
        // A variable that is set but empty counts as not set.
        if (value == nullptr || *value == '\0') {
            error = std::string(variableOption) + ": the environment variable " + variable + " is not set";
            return false;
        }
        secret = value;
    }
    // With neither option given this is still success, and `secret` keeps what it held.
    return true;
}

}  // namespace

// CLI11 keeps references to these fields and writes them during the parse, so `options` must
// outlive it and be resolved only afterwards.
void AddNatsSecurityOptions(CLI::App& app, NatsSecurityOptions& options) {
    CLI::Option_group* group = app.add_option_group(kGroup);
    group->add_option("--user", options.user, "user name, with --password-file or --password-env")->type_name("NAME");
    group->add_option("--password-file", options.passwordFile, "file whose first line is the password")
        ->type_name("PATH");
    group->add_option("--password-env", options.passwordEnv, "environment variable holding the password")
        ->type_name("VAR");
    group->add_option("--token-file", options.tokenFile, "file whose first line is the token")->type_name("PATH");
    group->add_option("--token-env", options.tokenEnv, "environment variable holding the token")->type_name("VAR");
    group->add_option("--nkey-seed-file", options.nkeySeedFile, "file holding a user NKey seed (SU...)")
        ->type_name("PATH");
    group->add_option("--creds", options.credsFile, ".creds file: a user JWT and its NKey seed")->type_name("PATH");
    group->add_flag("--tls", options.tls.required, "require TLS (a tls:// URL requires it too)");
    group->add_option("--tls-ca", options.tls.caFile, "PEM file of the CAs that sign the server's certificate")
        ->type_name("PATH");
    group->add_option("--tls-cert", options.tls.certFile, "client certificate chain (PEM), with --tls-key")
        ->type_name("PATH");
    group->add_option("--tls-key", options.tls.keyFile, "client private key (PEM)")->type_name("PATH");
    group
        ->add_option("--tls-hostname", options.tls.expectedHostname,
                     "name the server's certificate must show (default: each URL's host)")
        ->type_name("NAME");
    group->add_flag("--tls-no-verify", options.tls.skipVerification,
                    "accept any server certificate: insecure, for tests only");
}

// The seed and .creds files are passed on as paths, unopened here. The password is read before the
// token, and a failure there skips the token, so `error` tells of the first problem. On false,
// `security` is already partly filled and must not be used.
bool ResolveNatsSecurity(const NatsSecurityOptions& options, container::SNatsSecurity& security, std::string& error) {
    container::SNatsCredentials& credentials = security.credentials;
    credentials.user = options.user;
    credentials.nkeySeedFile = options.nkeySeedFile;
    credentials.credsFile = options.credsFile;
    security.tls = options.tls;
    // The connection checks that one form is given and that a certificate
    // has its key.
    return ReadSecret(options.passwordFile, options.passwordEnv, "--password-file", "--password-env",
                      credentials.password, error) &&
           ReadSecret(options.tokenFile, options.tokenEnv, "--token-file", "--token-env", credentials.token, error);
}

}  // namespace qvdemo
