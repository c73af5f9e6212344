// CProgressLine: one line on standard error, rewritten a few times a second
// while the demo runs, so a long workload shows that it moves. Enabled only
// when asked (the host asks when standard error is a terminal); disabled, it
// starts no thread and writes nothing.
//
// Owned by the host. Show may be called from any thread; the describing
// function runs on the progress thread, under the line's lock, and must
// only read values that are safe to read there (atomics, thread-safe
// counters) and never call Show. The destructor clears the line and ends
// the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qvdemo {

class CProgressLine {
public:
    using Describe = std::function<std::string()>;

    explicit CProgressLine(bool enabled);
    ~CProgressLine();
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // From now on the line shows what `describe` answers. An empty function
    // clears the line before Show returns, so that output to the same
    // terminal starts on a clean line.
    void Show(Describe describe);

private:
    void RefreshLoop();
    // Overwrites the line, padding over a longer previous text.
    void Draw(const std::string& text);

    std::mutex m_lock;  // guards the three below, and every write to the line
    std::condition_variable m_stopping;
    Describe m_describe;
    bool m_stop = false;
    size_t m_drawnLength = 0;
    std::thread m_thread;
};

}  // namespace qvdemo
