// CStdoutSilencer: points standard output at /dev/null for its lifetime.
// The channel prints a notice for every registration, which would drown
// the table. Used on the measuring thread, around calls that register.
#pragma once

namespace bench {

class CStdoutSilencer {
public:
    CStdoutSilencer();
    ~CStdoutSilencer();
    CStdoutSilencer(const CStdoutSilencer&) = delete;
    CStdoutSilencer& operator=(const CStdoutSilencer&) = delete;

private:
    int m_saved = -1;
};

}  // namespace bench
