#include "tools/std_streams.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qvdemo {

namespace {

// The descriptor calls under the names each runtime declares in strict
// standard mode.
#if defined(_WIN32)
int Descriptor(std::FILE* stream) {
    return _fileno(stream);
}
int Duplicate(int fd) {
    return _dup(fd);
}
int DuplicateTo(int fd, int target) {
    return _dup2(fd, target);
}
int CloseDescriptor(int fd) {
    return _close(fd);
}
bool IsTerminalDescriptor(int fd) {
    return _isatty(fd) != 0;
}
#else
int Descriptor(std::FILE* stream) {
    return fileno(stream);
}
int Duplicate(int fd) {
    return dup(fd);
}
int DuplicateTo(int fd, int target) {
    return dup2(fd, target);
}
int CloseDescriptor(int fd) {
    return close(fd);
}
bool IsTerminalDescriptor(int fd) {
    return isatty(fd) != 0;
}
#endif

}  // namespace

bool IsTerminal(std::FILE* stream) {
    return IsTerminalDescriptor(Descriptor(stream));
}

CStdoutDiversion::CStdoutDiversion(bool divert) {
    if (!divert) {
        return;
    }
    // The channel shares this process's C runtime, so flushing here and in
    // the destructor keeps its buffered lines on the side they were written to.
    std::fflush(stdout);
    m_savedStdout = Duplicate(Descriptor(stdout));
    if (m_savedStdout >= 0 && DuplicateTo(Descriptor(stderr), Descriptor(stdout)) < 0) {
        CloseDescriptor(m_savedStdout);
        m_savedStdout = -1;
    }
}

CStdoutDiversion::~CStdoutDiversion() {
    if (m_savedStdout < 0) {
        return;
    }
    std::fflush(stdout);
    DuplicateTo(m_savedStdout, Descriptor(stdout));
    CloseDescriptor(m_savedStdout);
}

}  // namespace qvdemo
