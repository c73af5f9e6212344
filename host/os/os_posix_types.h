// Native state of the POSIX backend of CORLA2 (os_posix.cpp). Included by
// os.h only; nothing outside the backend touches these members.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "host/os/spin_wait.h"

namespace CORLA2::native {

struct Mutex {
    pthread_mutex_t mutex;
};

struct RwLock {
    pthread_rwlock_t lock;
};

// The signal is an atomic flag, so Set and a spinning Wait meet without the
// mutex; the mutex and condition variable only put waiters to sleep, and Set
// takes them only when somebody sleeps.
struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t changed;  // on CLOCK_MONOTONIC
    std::atomic<bool> signaled;
    std::atomic<int32_t> sleepers;  // waiters on `changed`, changed under `mutex`
    CAdaptiveSpin spin;             // whether spinning pays for this event's waits
};

// A thread and its completion, which WaitForThreads waits on. The handle of
// a CThread is the address of its Completion.
struct Completion {
    pthread_mutex_t mutex;
    pthread_cond_t ended;  // on CLOCK_MONOTONIC
    bool done;
};

// A key of the threads' specific data; `valid` false when none was left.
struct ThreadKey {
    pthread_key_t key;
    bool valid;
};

struct Thread {
    pthread_t thread;
    bool started;
    bool joined;
    // Waited on through the handle that even a const CThread hands out.
    mutable Completion completion;
};

}  // namespace CORLA2::native
