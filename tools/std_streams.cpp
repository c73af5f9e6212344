#include "tools/std_streams.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <langinfo.h>
#include <clocale>
#endif

#include <cstring>

#include "tools/descriptors.h"

namespace qvdemo {

bool IsTerminal(std::FILE* stream) {
    return fd::IsTerminal(fd::Of(stream));
}

bool IsUtf8Terminal(std::FILE* stream) {
    if (!IsTerminal(stream)) {
        return false;
    }
#if defined(_WIN32)
    return GetConsoleOutputCP() == CP_UTF8;
#else
    // A locale of its own, so that the process's (the channel's too) stays "C".
    const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (environment == static_cast<locale_t>(nullptr)) {
        return false;
    }
    const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, environment), "UTF-8") == 0;
    freelocale(environment);
    return utf8;
#endif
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
