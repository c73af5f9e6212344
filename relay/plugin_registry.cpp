#include "relay/plugin_registry.h"

#include <cstdio>
#include <new>

namespace qv {

namespace {

// The only lines the channel writes to standard output. The comma after
// "Registered" is the full-width comma of code page 936.
constexpr char kRegisteredNotice[] =
    "%s Registered"
    "\xa3\xac"
    "sendID: %d\n";
constexpr char kCancelledNotice[] =
    "%s Cancel Registered"
    "\xa3\xac"
    "sendID: %d\n";

void PrintNotice(const char* format, IBizPlugin* plugin, int32_t sendId) noexcept {
    const char* name = plugin->GetName();
    std::printf(format, name != nullptr ? name : "", sendId);
    std::fflush(stdout);
}

}  // namespace

bool PluginRegistry::Allocate(int32_t capacity) noexcept {
    m_pool.reset(new (std::nothrow) SendIDPool(capacity, true));
    // A pool whose ID stack could not be had is empty: no plug-in could
    // ever register, so that is a failure too.
    if (!m_pool || m_pool->Capacity() != capacity || !m_lookup.Allocate(capacity)) {
        Free();
        return false;
    }
    return true;
}

void PluginRegistry::Free() noexcept {
    CORLA2::CAutoWriteLock guard(m_lock);
    m_plugins.clear();
    m_lookup.Free();
    m_pool.reset();
}

int32_t PluginRegistry::Register(IBizPlugin* plugin) noexcept {
    if (plugin == nullptr) {
        return 0;
    }
    CORLA2::CAutoWriteLock guard(m_lock);
    // The ID is copied out of the map node while the lock still holds: once
    // it is let go, the node may be erased.
    for (const auto& [registeredId, registered] : m_plugins) {
        if (registered == plugin) {
            return int32_t{registeredId};
        }
    }
    int32_t sendId = 0;
    if (m_pool && (sendId = m_pool->Allocate()) != 0) {
        try {
            m_plugins.emplace(sendId, plugin);
            m_lookup.Publish(sendId, plugin);
            PrintNotice(kRegisteredNotice, plugin, sendId);
        } catch (const std::bad_alloc&) {
            m_pool->Release(sendId);
            sendId = 0;
        }
    }
    return sendId;
}

bool PluginRegistry::Unregister(int32_t sendId) noexcept {
    bool result = true;
    CORLA2::CAutoWriteLock guard(m_lock);
    const auto entry = m_plugins.find(sendId);
    if (entry != m_plugins.end()) {
        PrintNotice(kCancelledNotice, entry->second, sendId);
        m_lookup.Withdraw(sendId);
        m_plugins.erase(entry);
        if (m_pool) {
            // A new sequence number: answers still on their way to the old
            // ID find no plug-in.
            result = m_pool->Release(sendId);
        }
    }
    return result;
}

}  // namespace qv
