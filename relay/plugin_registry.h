// PluginRegistry: the business plug-ins registered with the channel, each
// under a send ID of the asynchronous pool, and the notices that announce
// them on standard output.
//
// Owns the plug-in map, its read-write lock, the asynchronous send-ID pool
// and the lock-free lookup by send ID. The plug-ins are not owned: Free
// forgets them without calling them.
//
// Threads: Allocate and Free run on the set-up thread while nothing else
// uses the registry. Register and Unregister run on any thread; each holds
// the write lock over its whole work (pool, map, lookup, the plug-in's
// GetName and the notice), so the map, the pool and the notices change
// together. Find takes no lock. Visit holds the read lock while its visitor
// runs. Lock order: the map lock, then the pool's own lock inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "host/biz_plugin.h"
#include "host/os/os.h"
#include "relay/plugin_lookup.h"
#include "relay/send_id_pool.h"

namespace qv {

class PluginRegistry {
public:
    // The pool and the lookup for `capacity` send IDs; false, with nothing
    // kept, when either could not be had whole.
    bool Allocate(int32_t capacity) noexcept;
    void Free() noexcept;

    // The plug-in's send ID: the one it holds when registered already (told
    // apart by pointer alone), otherwise a new one with the notice printed.
    // 0 for a null plug-in, before Allocate, or with every send ID handed out.
    int32_t Register(IBizPlugin* plugin) noexcept;
    // Removes the plug-in holding the send ID, printing its notice, and gives
    // the ID back. True, also for a send ID nobody holds.
    bool Unregister(int32_t sendId) noexcept;
    // The plug-in under the send ID at some moment during the call, or null.
    IBizPlugin* Find(int32_t sendId) const noexcept { return m_lookup.Find(sendId); }

    // Calls visit(sendId, plugin) for each registration in send-ID order,
    // under the read lock: the visitor must not register or unregister.
    template <typename Visitor>
    void Visit(Visitor visit) const {
        CORLA2::CAutoReadLock guard(m_lock);
        for (const auto& [sendId, plugin] : m_plugins) {
            visit(sendId, plugin);
        }
    }

    // Null before Allocate.
    SendIDPool* Pool() const noexcept { return m_pool.get(); }

private:
    mutable CORLA2::CReadWriteLock m_lock;
    std::map<int32_t, IBizPlugin*> m_plugins QV_GUARDED_BY(m_lock);
    std::unique_ptr<SendIDPool> m_pool;  // hands out and takes back under m_lock's write side
    PluginLookup m_lookup;               // written under m_lock's write side
};

}  // namespace qv
