// The demo host's hold on the process's standard streams: whether a stream
// is a terminal (progress is shown only then), and CStdoutDiversion, which
// sends whatever is written to standard output to standard error while it
// lives. The channel prints its registration notices on standard output; in
// JSON mode they are diverted, so standard output holds the document alone.
//
// A diversion is made and ended on the main thread while no other thread
// writes to standard output; diversions must not be nested.
#pragma once

#include <cstdio>

namespace qvdemo {

bool IsTerminal(std::FILE* stream);
// Whether the stream is a terminal that shows UTF-8: by the locale the
// environment names (LC_ALL, LC_CTYPE, LANG), or the console's code page.
bool IsUtf8Terminal(std::FILE* stream);

class CStdoutDiversion {
public:
    // Diverts when `divert` is true; otherwise does nothing.
    explicit CStdoutDiversion(bool divert);
    // Flushes what was written meanwhile and gives standard output back.
    ~CStdoutDiversion();
    CStdoutDiversion(const CStdoutDiversion&) = delete;
    CStdoutDiversion& operator=(const CStdoutDiversion&) = delete;

private:
    int m_savedStdout = -1;  // a duplicate of the original descriptor
};

}  // namespace qvdemo
