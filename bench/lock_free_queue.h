// CLockFreeQueue: a lock-free blocking queue from a well-kept library
// (concurrentqueue's BlockingConcurrentQueue), behind the Push and Pop that
// QueuePushPull uses. Pushers enqueue through their thread's own implicit
// producer, so they share no lock; the popper keeps a consumer token, which
// is why one thread only may pop.
#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

namespace bench {

template <typename T>
class CLockFreeQueue {
public:
    void Push(T value) { m_items.enqueue(value); }
    T Pop() {
        T value{};
        m_items.wait_dequeue(m_popper, value);
        return value;
    }

private:
    moodycamel::BlockingConcurrentQueue<T> m_items;
    moodycamel::ConsumerToken m_popper{m_items};
};

}  // namespace bench
