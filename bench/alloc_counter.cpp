#include "bench/alloc_counter.h"

#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

namespace bench::alloc {

namespace {

// Frames looked at to find an allocation's owner; the runtime never nests
// deeper than this between the owner and operator new.
constexpr int kMaxFrames = 32;
constexpr int kMaxRanges = 16;

struct Range {
    uintptr_t begin;
    uintptr_t end;
};

// The executable code of one loaded object. Fixed arrays: they are read
// inside operator new.
struct CodeRanges {
    Range ranges[kMaxRanges];
    int count = 0;

    bool Contains(const void* address) const {
        const auto at = reinterpret_cast<uintptr_t>(address);
        for (int i = 0; i < count; ++i) {
            if (at >= ranges[i].begin && at < ranges[i].end) {
                return true;
            }
        }
        return false;
    }
};

CodeRanges g_executableCode;
CodeRanges g_libraryCode;
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_total{0};
std::atomic<uint64_t> g_library{0};
// Set while this thread attributes an allocation: whatever the unwinder
// allocates on the way is not counted again.
thread_local bool t_attributing = false;

// True when the innermost frame from `caller` outwards that lies in the
// executable or the library lies in the library.
bool ByLibrary(void* caller) {
    if (g_libraryCode.Contains(caller)) {
        return true;
    }
    if (g_executableCode.Contains(caller)) {
        return false;
    }
    // A runtime function called operator new: find who called it.
    void* frames[kMaxFrames];
    const int depth = backtrace(frames, kMaxFrames);
    int from = 0;
    while (from < depth && frames[from] != caller) {
        ++from;
    }
    for (int i = from + 1; i < depth; ++i) {
        if (g_libraryCode.Contains(frames[i])) {
            return true;
        }
        if (g_executableCode.Contains(frames[i])) {
            return false;
        }
    }
    return false;
}

void Count(void* caller) {
    if (!g_counting.load(std::memory_order_relaxed) || t_attributing) {
        return;
    }
    t_attributing = true;
    g_total.fetch_add(1, std::memory_order_relaxed);
    if (ByLibrary(caller)) {
        g_library.fetch_add(1, std::memory_order_relaxed);
    }
    t_attributing = false;
}

struct LocateRequest {
    char libraryPath[PATH_MAX];
    bool libraryFound;
};

void AddCode(CodeRanges& code, const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum && code.count < kMaxRanges; ++i) {
        const ElfW(Phdr)& segment = info.dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            const uintptr_t begin = info.dlpi_addr + segment.p_vaddr;
            code.ranges[code.count++] = {begin, begin + segment.p_memsz};
        }
    }
}

int LocateObject(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto& request = *static_cast<LocateRequest*>(data);
    const char* name = info->dlpi_name;
    if (name == nullptr || name[0] == '\0') {
        if (g_executableCode.count == 0) {
            AddCode(g_executableCode, *info);  // the first object without a name is the program
        }
        return 0;
    }
    char resolved[PATH_MAX];
    if (realpath(name, resolved) != nullptr && std::string(resolved) == request.libraryPath) {
        AddCode(g_libraryCode, *info);
        request.libraryFound = true;
    }
    return 0;
}

void* Allocate(std::size_t size, void* caller) {
    Count(caller);
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment, void* caller) {
    Count(caller);
    void* memory = nullptr;
    const auto align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

}  // namespace

bool Locate(const std::string& libraryPath) {
    LocateRequest request{};
    if (realpath(libraryPath.c_str(), request.libraryPath) == nullptr) {
        return false;
    }
    dl_iterate_phdr(&LocateObject, &request);
    // The first backtrace loads the unwinder; do it now, not in a window.
    void* frames[kMaxFrames];
    backtrace(frames, kMaxFrames);
    return request.libraryFound && g_executableCode.count > 0;
}

void OpenWindow() {
    g_total.store(0, std::memory_order_relaxed);
    g_library.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_seq_cst);
}

Counts CloseWindow() {
    g_counting.store(false, std::memory_order_seq_cst);
    return {g_total.load(std::memory_order_relaxed), g_library.load(std::memory_order_relaxed)};
}

}  // namespace bench::alloc

// The replacements. Each passes its own caller on, so the owner is found
// without unwinding in the common case.
using bench::alloc::Allocate;
using bench::alloc::AllocateAligned;

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* memory = Allocate(size, __builtin_return_address(0))) {
        return memory;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* memory = Allocate(size, __builtin_return_address(0))) {
        return memory;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, __builtin_return_address(0));
}

[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, __builtin_return_address(0));
}

[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = AllocateAligned(size, alignment, __builtin_return_address(0))) {
        return memory;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* memory = AllocateAligned(size, alignment, __builtin_return_address(0))) {
        return memory;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment, __builtin_return_address(0));
}

[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment, __builtin_return_address(0));
}

// Every form of delete frees what malloc or posix_memalign gave.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
