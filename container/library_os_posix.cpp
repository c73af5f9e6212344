// POSIX backend of the container's library loading.
#include <dlfcn.h>

#include "container/library_os.h"

namespace container::library_os {

void* Open(const std::string& path, std::string* error) {
    // Resolve everything now, so a broken library fails here and not at the
    // first call; keep its symbols to itself, as each loaded plug-in should.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason == nullptr ? "unknown reason" : reason;
    }
    return handle;
}

void* FindExport(void* handle, const char* name) {
    return dlsym(handle, name);
}

void Close(void* handle) noexcept {
    if (handle != nullptr) {
        dlclose(handle);
    }
}

}  // namespace container::library_os
