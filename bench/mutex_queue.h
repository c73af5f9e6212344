// CMutexQueue: the naive blocking queue the peers measure against: a deque
// under one std::mutex, and a condition variable notified on every push
// whether or not anybody sleeps. No spinning, no batching.
//
// Any number of threads may push and pop at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace bench {

template <typename T>
class CMutexQueue {
public:
    void Push(T value) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_items.push_back(value);
        }
        m_pushed.notify_one();
    }
    T Pop() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_pushed.wait(hold, [this] { return !m_items.empty(); });
        T value = m_items.front();
        m_items.pop_front();
        return value;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_pushed;
    std::deque<T> m_items;
};

}  // namespace bench
