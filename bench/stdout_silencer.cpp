/*
 * Swaps standard output's descriptor for /dev/null and later restores the saved duplicate.
 */
#include "bench/stdout_silencer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bench {

CStdoutSilencer::CStdoutSilencer() {
    std::fflush(stdout);
    m_saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (m_saved >= 0 && null >= 0) {
        dup2(null, STDOUT_FILENO);
    }
    if (null >= 0) {
        close(null);
    }
}

CStdoutSilencer::~CStdoutSilencer() {
    // Text buffered while silenced must go to /dev/null, before the real output is back.
    std::fflush(stdout);
    if (m_saved >= 0) {
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
}

}  // namespace bench
