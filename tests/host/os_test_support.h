// Helpers of the CORLA2 tests: a counter to meet at, built on the standard
// library so that no primitive under test checks itself, and a CThread whose
// body the test gives. Only the contract of host/os/os.h is used, so the same
// helpers serve every backend.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "host/os/os.h"

namespace CORLA2::os_test {

// Bounds a wait only when the code under test is broken; no test needs it to
// pass.
inline constexpr int32_t kHangGuardMs = 60000;

// Counts arrivals; others wait until it reaches a number. With a target of 1
// it is a gate that opens once.
class CCounter {
public:
    void Add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // True once the count reached `target`; false when the hang guard ran out.
    bool WaitFor(int target) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] { return m_count >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Runs the given body. Like every derived class it stops its thread before
// its own members go.
class CTestThread : public CThread {
public:
    using Body = std::function<int32_t(CTestThread&)>;
    explicit CTestThread(Body body) : m_body(std::move(body)) {}
    ~CTestThread() override { Stop(-1); }

protected:
    int32_t Run() noexcept override { return m_body(*this); }

private:
    Body m_body;
};

}  // namespace CORLA2::os_test
