// PluginLookup: finds the plug-in registered under an asynchronous send ID
// without taking a lock, so that answer delivery and trace labels never wait
// behind registrations, and registrations never wait behind deliveries.
//
// One entry per slot index (capacity + 1 entries, entry 0 unused) holds the
// full send ID and the plug-in registered under it. The plug-in map stays
// the record of registrations; this table mirrors it for lookups by send ID.
//
// Threads: Publish and Withdraw run under the plug-in map's write lock, so
// there is one writer at a time. Find runs on any thread with no lock and
// answers the plug-in that held the send ID at some moment during the call,
// or null. The plug-ins are not owned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "host/biz_plugin.h"

namespace qv {

class PluginLookup {
public:
    // Entries for slot indexes 1..capacity; false when they could not be had.
    bool Allocate(int32_t capacity) noexcept;
    void Free() noexcept;

    // Writer side: the send ID is now registered to `plugin`, or no longer.
    void Publish(int32_t sendId, IBizPlugin* plugin) noexcept;
    void Withdraw(int32_t sendId) noexcept;

    // Null when no plug-in holds the send ID, or before Allocate.
    IBizPlugin* Find(int32_t sendId) const noexcept;

private:
    struct Entry {
        std::atomic<int32_t> sendId{0};
        std::atomic<IBizPlugin*> plugin{nullptr};
    };
    // Null when the send ID's slot index has no entry.
    Entry* EntryOf(int32_t sendId) const noexcept;

    std::unique_ptr<Entry[]> m_entries;
    int32_t m_capacity = 0;
};

}  // namespace qv
