#include "tools/progress_line.h"

#include <chrono>
#include <cstdio>

namespace qvdemo {

namespace {
constexpr auto kRefreshInterval = std::chrono::milliseconds(100);
}

CProgressLine::CProgressLine(bool enabled) {
    if (enabled) {
        m_thread = std::thread([this] { refreshLoop(); });
    }
}

CProgressLine::~CProgressLine() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_stopping.notify_all();
    m_thread.join();
    draw("");
    std::fputc('\r', stderr);
    std::fflush(stderr);
}

void CProgressLine::Show(Describe describe) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_describe = std::move(describe);
}

void CProgressLine::refreshLoop() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stopping.wait_for(hold, kRefreshInterval, [this] { return m_stop; })) {
        // Described without the lock, so a slow description never holds up Show.
        const Describe describe = m_describe;
        hold.unlock();
        draw(describe ? "qvdemo: " + describe() : "");
        hold.lock();
    }
}

void CProgressLine::draw(const std::string& text) {
    const size_t padding = m_drawnLength > text.size() ? m_drawnLength - text.size() : 0;
    std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(padding), "");
    std::fflush(stderr);
    m_drawnLength = text.size();
}

}  // namespace qvdemo
