#include "relay/plugin_lookup.h"

#include <new>

#include "relay/send_id.h"

namespace qv {

bool PluginLookup::Allocate(int32_t capacity) noexcept {
    m_entries.reset(new (std::nothrow) Entry[static_cast<std::size_t>(capacity) + 1]);
    m_capacity = m_entries ? capacity : 0;
    return m_entries != nullptr;
}

void PluginLookup::Free() noexcept {
    m_entries.reset();
    m_capacity = 0;
}

PluginLookup::Entry* PluginLookup::EntryOf(int32_t sendId) const noexcept {
    const uint32_t slotIndex = SlotIndexOf(sendId);
    if (!m_entries || slotIndex == 0 || slotIndex > static_cast<uint32_t>(m_capacity)) {
        return nullptr;
    }
    return &m_entries[slotIndex];
}

// Every store is a release, so a reader that sees a plug-in value also sees
// every send-ID store that came before it, in this writer or an earlier one
// (writers follow each other under the map's write lock).
void PluginLookup::Publish(int32_t sendId, IBizPlugin* plugin) noexcept {
    if (Entry* entry = EntryOf(sendId)) {
        entry->plugin.store(plugin, std::memory_order_release);
        entry->sendId.store(sendId, std::memory_order_release);
    }
}

void PluginLookup::Withdraw(int32_t sendId) noexcept {
    if (Entry* entry = EntryOf(sendId)) {
        entry->sendId.store(0, std::memory_order_release);
        entry->plugin.store(nullptr, std::memory_order_release);
    }
}

IBizPlugin* PluginLookup::Find(int32_t sendId) const noexcept {
    const Entry* entry = EntryOf(sendId);
    if (entry == nullptr || entry->sendId.load(std::memory_order_acquire) != sendId) {
        return nullptr;
    }
    IBizPlugin* plugin = entry->plugin.load(std::memory_order_acquire);
    // A plug-in read after the entry was withdrawn (and perhaps given to a
    // later registration, whose send ID has another sequence number) comes
    // with a send ID that no longer matches: the entry is read again.
    return entry->sendId.load(std::memory_order_acquire) == sendId ? plugin : nullptr;
}

}  // namespace qv
