// CChannelLibrary: a loaded channel plug-in library and its four entry
// points, resolved by their undecorated export names. Open reports what went
// wrong in Error(): the path with the system's reason, or the names of the
// exports the library lacks.
//
// Owns the library handle and closes it on destruction; move-only. The entry
// points are valid while the library is open. Not thread safe: open and close
// on one thread; the entry points may then be called from any.
#pragma once

#include <string>

#include "host/plugin_info.h"

namespace container {

class CChannelLibrary {
public:
    CChannelLibrary() = default;
    ~CChannelLibrary();
    CChannelLibrary(CChannelLibrary&& other) noexcept;
    CChannelLibrary& operator=(CChannelLibrary&& other) noexcept;
    CChannelLibrary(const CChannelLibrary&) = delete;
    CChannelLibrary& operator=(const CChannelLibrary&) = delete;

    // Closes any library held, then opens `path` and resolves all four
    // exports. False, holding nothing, when either step fails.
    bool Open(const std::string& path);
    void Close() noexcept;

    bool IsOpen() const noexcept { return m_handle != nullptr; }
    const std::string& Path() const noexcept { return m_path; }
    // Why the last Open failed; "" after a successful one.
    const std::string& Error() const noexcept { return m_error; }

    QVChannelInfoFunc GetInfo() const noexcept { return m_info; }
    QVChannelInstanceFunc GetInstance() const noexcept { return m_instance; }
    QVChannelInitFunc GetInit() const noexcept { return m_init; }
    QVChannelDependFunc GetDependSvr() const noexcept { return m_dependSvr; }

private:
    void Swap(CChannelLibrary& other) noexcept;

    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
    QVChannelInfoFunc m_info = nullptr;
    QVChannelInstanceFunc m_instance = nullptr;
    QVChannelInitFunc m_init = nullptr;
    QVChannelDependFunc m_dependSvr = nullptr;
};

}  // namespace container
