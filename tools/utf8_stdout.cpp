/*
 * Puts a pipe in place of standard output and runs a thread that reads the pipe, converts whole
 * lines and writes them to the saved descriptor. The constructor sets this up or, on failure,
 * reports it and leaves output unconverted. The destructor takes it down in a fixed order, because
 * the thread ends when the pipe's last writer closes.
 */
#include "tools/utf8_stdout.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "container/code_page.h"
#include "tools/descriptors.h"

namespace qvdemo {

namespace {

constexpr std::size_t kReadBytes = 4096;

}  // namespace

CUtf8Stdout::CUtf8Stdout(bool convert) {
    if (!convert) {
        return;
    }
    int ends[2];
    // Text buffered so far belongs to the original output, so it leaves before the descriptor
    // changes.
    std::fflush(stdout);
    if (fd::Pipe(ends) != 0) {
        std::fprintf(stderr, "qvdemo: --utf8: no pipe to convert through; the notices stay code page 936\n");
        return;
    }
    m_pipeRead = ends[0];
    m_savedStdout = fd::Duplicate(fd::Of(stdout));
    if (m_savedStdout < 0 || fd::DuplicateTo(ends[1], fd::Of(stdout)) < 0) {
        std::fprintf(stderr, "qvdemo: --utf8: standard output cannot be redirected; the notices stay code page 936\n");
        fd::Close(ends[0]);
        m_pipeRead = -1;
        if (m_savedStdout >= 0) {
            fd::Close(m_savedStdout);
        }
        // -1 tells the destructor that there is no diversion to undo and no thread to join.
        m_savedStdout = -1;
    } else {
        m_converter = std::thread([this] { doConvert(); });
    }
    // Standard output is now the pipe's only writer: giving it back ends the
    // converter's input.
    fd::Close(ends[1]);
}

CUtf8Stdout::~CUtf8Stdout() {
    if (m_savedStdout < 0) {
        return;
    }
    // The flush must come while standard output is still the pipe, or the last lines would go out
    // unconverted. Restoring the descriptor closes the pipe's writing end, without which join
    // would wait forever.
    std::fflush(stdout);
    fd::DuplicateTo(m_savedStdout, fd::Of(stdout));
    m_converter.join();
    fd::Close(m_pipeRead);
    fd::Close(m_savedStdout);
}

void CUtf8Stdout::doConvert() {
    std::string pending;
    char buffer[kReadBytes];
    for (;;) {
        const long got = fd::Read(m_pipeRead, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // Whole lines only: a two-byte character may straddle two reads.
        const std::size_t lineEnd = pending.rfind('\n');
        // After reading "ab\ncd", "ab\n" is written and "cd" waits for more. The cut splits no
        // character, since the second byte of a code page 936 pair is never a newline.
        if (lineEnd != std::string::npos) {
            doWrite(pending.substr(0, lineEnd + 1));
            pending.erase(0, lineEnd + 1);
        }
    }
    // The pipe has ended, so a last line without a newline goes out as it is.
    if (!pending.empty()) {
        doWrite(pending);
    }
}

void CUtf8Stdout::doWrite(const std::string& cp936) const {
    std::string text;
    try {
        text = container::Utf8FromCp936(cp936);
    } catch (const std::runtime_error&) {
        // An exception leaving the thread would end the process, so text that cannot be converted
        // is shown in its original bytes.
        text = cp936;
    }
    std::size_t written = 0;
    // A write may take just part of the text: if 6 of 10 bytes go out, the next round sends the
    // other 4.
    while (written < text.size()) {
        const long put = fd::Write(m_savedStdout, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return;  // standard output is gone; nothing left to show
        }
        written += static_cast<std::size_t>(put);
    }
}

}  // namespace qvdemo
