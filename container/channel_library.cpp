/*
 * Loads a plug-in library and keeps it only when all four entry points are found. Open drops the
 * library held before, loads the new one, resolves the exports and undoes the load if one is
 * absent. Moves go through Swap, so a handle has one owner at a time.
 */
#include "container/channel_library.h"

#include <utility>

#include "container/library_os.h"

namespace container {

namespace {

// Resolves one export into `entry`, naming it in `missing` when absent.
template <typename Func>
void Resolve(void* handle, const char* name, Func& entry, std::string& missing) {
    void* address = library_os::FindExport(handle, name);
    if (address == nullptr) {
        // Names gather in one list, such as "A, B", so a single failed Open reports every absent
        // export.
        missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    // Exports are found as object addresses; POSIX and Win32 both guarantee
    // that a function's address survives this conversion.
    entry = reinterpret_cast<Func>(address);
}

}  // namespace

CChannelLibrary::~CChannelLibrary() {
    Close();
}

CChannelLibrary::CChannelLibrary(CChannelLibrary&& other) noexcept {
    Swap(other);
}

CChannelLibrary& CChannelLibrary::operator=(CChannelLibrary&& other) noexcept {
    // Emptying `other` into a temporary first leaves this object's old library in `taken` after
    // the swap, whose destructor closes it; a self-move keeps the library.
    CChannelLibrary taken(std::move(other));
    Swap(taken);
    return *this;
}

bool CChannelLibrary::Open(const std::string& path) {
    // Close leaves m_path alone, so passing Path() back in reopens the same library.
    Close();
    m_path = path;
    m_error.clear();
    std::string reason;
    void* handle = library_os::Open(path, &reason);
    if (handle == nullptr) {
        m_error = "cannot open library '" + path + "': " + reason;
        return false;
    }
    std::string missing;
    Resolve(handle, "GetQVChannelInfo", m_info, missing);
    Resolve(handle, "GetQVChannelInstance", m_instance, missing);
    Resolve(handle, "GetQVChannelInit", m_init, missing);
    Resolve(handle, "GetQVChannelDependSvr", m_dependSvr, missing);
    // Stored before the check, so that Close can unload the library and clear the entry points
    // already resolved.
    m_handle = handle;
    if (!missing.empty()) {
        Close();
        m_error = "library '" + path + "' lacks the export(s) " + missing;
        return false;
    }
    return true;
}

void CChannelLibrary::Close() noexcept {
    library_os::Close(m_handle);
    m_handle = nullptr;
    m_info = nullptr;
    m_instance = nullptr;
    m_init = nullptr;
    m_dependSvr = nullptr;
}

void CChannelLibrary::Swap(CChannelLibrary& other) noexcept {
    std::swap(m_handle, other.m_handle);
    std::swap(m_path, other.m_path);
    std::swap(m_error, other.m_error);
    std::swap(m_info, other.m_info);
    std::swap(m_instance, other.m_instance);
    std::swap(m_init, other.m_init);
    std::swap(m_dependSvr, other.m_dependSvr);
}

}  // namespace container
