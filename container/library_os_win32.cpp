// Win32 backend of the container's library loading.
#include <windows.h>

#include <algorithm>
#include <string>

#include "container/library_os.h"

namespace container::library_os {

namespace {

// The path as the wide text the loader takes; forward slashes become the
// backslashes it requires in a path.
std::wstring WidePath(const std::string& utf8) {
    std::string path = utf8;
    std::replace(path.begin(), path.end(), '/', '\\');
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return wide;
}

// The system's text for an error code, without its closing line break, and
// the code itself.
std::string Describe(DWORD code) {
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length == 0 ? "unknown reason" : std::string(text, length);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* Open(const std::string& path, std::string* error) {
    // A library that fails to load is reported here, never in a message box.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    HMODULE handle = LoadLibraryW(WidePath(path).c_str());
    const DWORD code = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (handle == nullptr && error != nullptr) {
        *error = Describe(code);
    }
    return handle;
}

void* FindExport(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void Close(void* handle) noexcept {
    if (handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle));
    }
}

}  // namespace container::library_os
