#include "tools/progress_line.h"

#include <chrono>
#include <cstdio>

namespace qvdemo {

namespace {
constexpr auto kRefreshInterval = std::chrono::milliseconds(100);
}

CProgressLine::CProgressLine(bool enabled) {
    if (enabled) {
        m_thread = std::thread([this] { RefreshLoop(); });
    }
}

CProgressLine::~CProgressLine() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        m_describe = nullptr;
        Draw("");
    }
    m_stopping.notify_all();
    m_thread.join();
}

void CProgressLine::Show(Describe describe) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_describe = std::move(describe);
    if (!m_describe) {
        Draw("");  // now, so that whatever is printed next starts on a clean line
    }
}

void CProgressLine::RefreshLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping.wait_for(hold, kRefreshInterval, [this] { return m_stop; })) {
        if (m_describe) {
            Draw("qvdemo: " + m_describe());
        }
    }
}

void CProgressLine::Draw(const std::string& text) {
    if (text.empty() && m_drawnLength == 0) {
        return;
    }
    // Blanks over the rest of a longer previous text; an emptied line ends
    // with the cursor back at its start.
    const size_t padding = m_drawnLength > text.size() ? m_drawnLength - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s%s", text.c_str(), static_cast<int>(padding), "", text.empty() ? "\r" : "");
    std::fflush(stderr);
    m_drawnLength = text.size();
}

}  // namespace qvdemo
