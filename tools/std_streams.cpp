#include "tools/std_streams.h"

#include "tools/descriptors.h"

namespace qvdemo {

bool IsTerminal(std::FILE* stream) {
    return fd::IsTerminal(fd::Of(stream));
}

CStdoutDiversion::CStdoutDiversion(bool divert) {
    if (!divert) {
        return;
    }
    // The channel shares this process's C runtime, so flushing here and in
    // the destructor keeps its buffered lines on the side they were written to.
    std::fflush(stdout);
    m_savedStdout = fd::Duplicate(fd::Of(stdout));
    if (m_savedStdout >= 0 && fd::DuplicateTo(fd::Of(stderr), fd::Of(stdout)) < 0) {
        fd::Close(m_savedStdout);
        m_savedStdout = -1;
    }
}

CStdoutDiversion::~CStdoutDiversion() {
    if (m_savedStdout < 0) {
        return;
    }
    std::fflush(stdout);
    fd::DuplicateTo(m_savedStdout, fd::Of(stdout));
    fd::Close(m_savedStdout);
}

}  // namespace qvdemo
