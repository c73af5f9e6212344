// Native state of the Win32 backend of CORLA2 (os_win32.cpp). Included by
// os.h only; nothing outside the backend touches these members. They mirror
// the Win32 objects' layout without windows.h, which would otherwise reach
// every file of the channel; os_win32.cpp checks that they match.
#pragma once

#include <cstdint>

namespace CORLA2::native {

// An SRWLOCK, taken exclusively only.
struct Mutex {
    void* srwLock;
};

// An SRWLOCK.
struct RwLock {
    void* srwLock;
};

// An auto-reset event object; null when it could not be created.
struct Event {
    void* handle;
};

// A TLS index (a DWORD); TLS_OUT_OF_INDEXES when none was left.
struct ThreadKey {
    uint32_t index;
};

// The thread's HANDLE, which is also the handle a CThread hands out, and its
// id, by which Stop recognises a call from the thread itself.
struct Thread {
    void* handle;
    uint32_t threadId;
};

}  // namespace CORLA2::native
