/*
 * Turns a small text file into a keyed CMessageAuthenticator. LoadDeploymentKeyFile has
 * ReadGuarded check the open file and read it whole, then walks the text line by line, with
 * Trimmed cutting the blanks off and ParseKey decoding what is left. The decoded keys gather in
 * one vector, which moves into the authenticator when all went well and is wiped here when a line
 * is refused. A failure at any step ends in a null result with the reason in `error`.
 */
#include "container/nats/deployment_key_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace container {

namespace {

// Far more than two keys with comments take; a larger file is no key file.
constexpr size_t kMaxFileBytes = 4096;
// Execute bits count too: mode 0640 leaves 040 under this mask and 0710 leaves 010, while 0600 and
// 0400 leave 0.
constexpr mode_t kGroupOrOthers = S_IRWXG | S_IRWXO;
constexpr char kNoSeparator = '\0';
constexpr char kComment = '#';

// A buffer that wipes what it held.
class CWipedBytes {
public:
    // OPENSSL_cleanse rather than memset, which a compiler may drop when the memory is freed right
    // after.
    ~CWipedBytes() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    std::vector<char>& Bytes() noexcept { return m_bytes; }

private:
    std::vector<char> m_bytes;
};

// The mask removes the file-type bits that st_mode also holds, so a regular file's 0100644 reads
// "0644". Four octal digits and the NUL fit the buffer.
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Reads the whole file, after checking what it is and who may read it.
bool ReadGuarded(const std::string& path, std::vector<char>& content, std::string& error) {
    // Opened first and checked through the descriptor, so the file checked is
    // the file read.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot open the deployment key file " + path + ": " +
                std::error_code(errno, std::generic_category()).message();
        return false;
    }
    struct stat facts {};
    bool ok = fstat(descriptor, &facts) == 0;
    if (!ok) {
        error = "cannot inspect the deployment key file " + path;
    } else if (!S_ISREG(facts.st_mode)) {
        ok = false;
        error = "the deployment key file " + path + " is not a regular file";
    } else if ((facts.st_mode & kGroupOrOthers) != 0) {
        ok = false;
        error = "the deployment key file " + path + " may be read or written by its group or others (mode " +
                ModeText(facts.st_mode) + "); refused: make it private with chmod 600 " + path;
    } else if (static_cast<size_t>(facts.st_size) > kMaxFileBytes) {
        ok = false;
        error = "the deployment key file " + path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
    }
    if (ok) {
        // One byte more than allowed: a file that grew after fstat fills 4097 bytes and is refused
        // below instead of being cut short unnoticed. Sized before reading, the buffer does not
        // move while it is being filled.
        content.resize(kMaxFileBytes + 1);
        size_t filled = 0;
        ssize_t got = 0;
        // A read may bring less than was asked for, so this goes on until the end of the file (0),
        // an error (-1) or a full buffer.
        while (filled < content.size() &&
               (got = read(descriptor, content.data() + filled, content.size() - filled)) > 0) {
            filled += static_cast<size_t>(got);
        }
        content.resize(filled);  // shrinking keeps the buffer, wiped later
        if (got < 0) {
            ok = false;
            error = "cannot read the deployment key file " + path;
        } else if (filled > kMaxFileBytes) {
            ok = false;
            error = "the deployment key file " + path + " is larger than " + std::to_string(kMaxFileBytes) + " bytes";
        }
    }
    close(descriptor);
    return ok;
}

// Answers a view into the caller's text, valid as long as that text. '\r' counts as blank, so
// lines ending in CR LF work: "  ab \r" has its first digit at 2 and its last at 3, which gives a
// length of 2.
std::string_view Trimmed(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r";
    const size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return line.substr(first, line.find_last_not_of(kBlanks) - first + 1);
}

// One key from its hexadecimal line; false when it is not one.
bool ParseKey(std::string_view hex, std::vector<unsigned char>& key) {
    CWipedBytes text;
    text.Bytes().assign(hex.begin(), hex.end());
    text.Bytes().push_back('\0');
    // Room for the longest key; a line that decodes to more makes the conversion fail. 64 digits
    // give length 32, the other 32 bytes are wiped and the key shrinks to 32.
    key.assign(kMaxKeyBytes, 0);
    size_t length = 0;
    if (OPENSSL_hexstr2buf_ex(key.data(), key.size(), &length, text.Bytes().data(), kNoSeparator) != 1) {
        // Takes the failure off this thread's OpenSSL error queue, where later calls could mistake
        // it for their own. Length 0 then has the whole buffer wiped.
        ERR_clear_error();
        length = 0;
    }
    // Wiped, not just shrunk: the tail may hold a partial decode.
    OPENSSL_cleanse(key.data() + length, key.size() - length);
    key.resize(length);
    // A key that is too short still comes back filled: 32 digits leave 16 bytes in `key` with the
    // answer false, so the caller has to wipe it.
    return length >= kMinKeyBytes;
}

}  // namespace

std::unique_ptr<const CMessageAuthenticator> LoadDeploymentKeyFile(const std::string& path, std::string& error) {
    CWipedBytes content;
    if (!ReadGuarded(path, content.Bytes(), error)) {
        return nullptr;
    }
    std::vector<std::vector<unsigned char>> keys;
    std::string problem;
    const std::string_view text(content.Bytes().data(), content.Bytes().size());
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline ends at the text's size. For "ab\ncd" the ends are 2 and
        // 5, and start moves to 3 and then 6, which ends the loop.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number matches what an
        // editor shows.
        ++lineNumber;
        if (line.empty() || line.front() == kComment) {
            continue;
        }
        std::vector<unsigned char> key;
        const bool parsed = ParseKey(line, key);
        // Stored before it is judged, so that a refused key is among those the error path wipes.
        keys.push_back(std::move(key));  // wiped by the authenticator, or below
        if (!parsed || keys.size() > CMessageAuthenticator::kMaxKeys) {
            problem = "the deployment key file " + path + ", line " + std::to_string(lineNumber) +
                      (parsed ? ": more than two keys"
                              : ": not a key of " + std::to_string(kMinKeyBytes) + " to " +
                                    std::to_string(kMaxKeyBytes) + " bytes in hexadecimal digits");
            break;
        }
    }
    if (problem.empty() && keys.empty()) {
        problem = "the deployment key file " + path + " holds no key";
    }
    if (!problem.empty()) {
        error = problem;
        for (std::vector<unsigned char>& key : keys) {
            OPENSSL_cleanse(key.data(), key.size());
        }
        return nullptr;
    }
    auto authenticator = std::make_unique<const CMessageAuthenticator>(std::move(keys));
    // The keys have been moved out by now, and the authenticator's constructor wipes them whether
    // or not it succeeds.
    if (!authenticator->Ok()) {
        error = "OpenSSL could not set up HMAC-SHA256 with the deployment key file " + path;
        return nullptr;
    }
    return authenticator;
}

}  // namespace container
