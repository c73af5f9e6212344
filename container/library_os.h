// The operating-system half of CChannelLibrary: opening a shared library,
// finding an export by name, closing it. One backend is compiled per
// platform (library_os_posix.cpp here); CChannelLibrary sees only this.
#pragma once

#include <string>

namespace container::library_os {

// The library's handle, or null with the system's reason in *error.
void* Open(const std::string& path, std::string* error);
// The export's address, or null when the library lacks it.
void* FindExport(void* handle, const char* name);
// Accepts null.
void Close(void* handle) noexcept;

}  // namespace container::library_os
