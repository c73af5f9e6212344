// CUtf8Stdout, for a person at a UTF-8 terminal: while it lives, whatever
// reaches standard output's descriptor (the channel's own printf included,
// since it shares this process's C runtime) passes through a pipe to a
// thread that converts it line by line from code page 936 to UTF-8 and
// writes it where standard output went before. The channel's bytes stay
// code page 936; only what the person sees changes. A line that is no valid
// code page 936 passes unchanged.
//
// Made and ended on the main thread while no other thread writes to
// standard output; it may live inside a CStdoutDiversion, never around one.
#pragma once

#include <string>
#include <thread>

namespace qvdemo {

class CUtf8Stdout {
public:
    // Converts when `convert` is true; otherwise does nothing.
    explicit CUtf8Stdout(bool convert);
    // Gives standard output back and waits until everything written
    // meanwhile went out converted.
    ~CUtf8Stdout();
    CUtf8Stdout(const CUtf8Stdout&) = delete;
    CUtf8Stdout& operator=(const CUtf8Stdout&) = delete;

private:
    void doConvert();  // the converter thread, until the pipe's writer closes
    void doWrite(const std::string& cp936) const;

    int m_savedStdout = -1;  // where the converted text goes
    int m_pipeRead = -1;
    std::thread m_converter;
};

}  // namespace qvdemo
