// CMessage: the container's message. It carries items by tag (made on first
// GetItem), trace notes, and a record of the ProbeItem and Prepare calls the
// channel made on it, so tests can check what happened to each message.
//
// The message is compact, so that the channel's work on it touches few cache
// lines and never the heap: the first line holds the ledger state and the
// tags of all items, the next ones the first kInlineItems items (the routing
// item and the registration marks, in the common case) each starting a line,
// then the probe record and the notes.
// Up to kItemCapacity items (GetItem answers null for a new tag beyond
// that); those past kInlineItems go to a block allocated once and kept when
// the message is recycled. Up to kInlineNoteCount notes of up to
// kMaxInlineNote characters share kInlineNoteBytes inline; a later or longer
// note goes to an overflow list, a test's concern rather than the relay
// path's, and every note after it follows so the order holds.
//
// Made and owned by a CMessageLedger, which also keeps it after Release: to
// the channel Release destroys the message, but the memory stays valid so a
// second Release or a late use is counted by the ledger instead of being
// undefined. A ledger that recycles keeps only that much: the message sheds
// its heap parts (overflow notes, Prepare record, withheld tags) when it
// ends, and keeps its fixed item blocks for reuse. Only the ledger state is atomic; the rest belongs to one holder
// at a time and is unlocked on purpose, so a thread sanitizer reports two
// threads touching one message at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container/item.h"
#include "container/message_state.h"
#include "host/message.h"
#include "host/os/cache_line.h"

namespace container {

class CMessageLedger;

class alignas(qv::kCacheLineSize) CMessage final : public IEsbMessage {
public:
    static constexpr size_t kItemCapacity = 8;
    static constexpr size_t kInlineItems = 3;
    static constexpr size_t kInlineNoteCount = 4;
    static constexpr size_t kMaxInlineNote = 63;
    static constexpr size_t kInlineNoteBytes = 128;

    CMessage(CMessageLedger& ledger, uint64_t serial) noexcept : m_ledger(ledger), m_serial(serial) {}
    // Makes an ended message new again under another serial number; only
    // the ledger recycles messages.
    void Renew(uint64_t serial);
    // Frees what an ended message holds on the heap beyond its fixed parts;
    // only the ledger calls it, on the thread that ended the message.
    void ShedHeap() noexcept;
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // Answers no interface: stores null and returns 0.
    int32_t QueryInterface(const char* id, IKnown** out) noexcept override;
    int32_t AddRef() noexcept override;
    // Ends the message for its holder (answers 0). A release of a message
    // that has already ended is counted as a double release by the ledger
    // and changes nothing else.
    int32_t Release() noexcept override;

    // Null for a withheld tag, or when the item cannot be made.
    IEsbItem* GetItem(int32_t tag) noexcept override;
    int32_t ProbeItem(int32_t value) noexcept override;
    int32_t Prepare(int32_t kind, int32_t variant) noexcept override;
    // Copies the note; a null note is not appended and answers -1.
    int32_t AddTrace(const char* note) noexcept override;

    // The container message behind an interface pointer, or null when the
    // message was made by somebody else.
    static CMessage* From(IEsbMessage* message) noexcept;
    // Asks the processor for the lines a worker reads when it delivers the
    // message (its header, the first line of each inline item, the notes),
    // so that they arrive while the queue's caller is busy with the one
    // before. Harmless for a message made by somebody else.
    static void PrefetchForDelivery(const IEsbMessage* message) noexcept;

    uint64_t Serial() const noexcept { return m_serial; }
    const CMessageLedger& Ledger() const noexcept { return m_ledger; }
    MessageState State() const noexcept { return m_state.load(); }
    bool IsReleased() const noexcept { return State() == MessageState::kReleased; }
    bool HasEnded() const noexcept { return State() != MessageState::kCreated; }
    // Ends the message by handing it on (kHandedToRouter, kHandedToPlugin):
    // the router or plug-in that took it calls this instead of Release.
    // False, counted by the ledger, when the message had already ended.
    bool HandOver(MessageState to) noexcept;

    // Test side: set-up and inspection, not counted as uses by the channel.
    // Makes GetItem answer null for this tag from now on.
    void WithholdItem(int32_t tag) {
        m_withheld.insert(tag);
        m_coldParts |= kWithheldTags;
    }
    // The item with this tag, made when absent; throws std::length_error
    // when the message has no room for another item.
    CItem& Item(int32_t tag);
    // The item with this tag, or null when nobody asked for it yet.
    const CItem* FindItem(int32_t tag) const noexcept;
    // How many items the message holds, whatever their tags.
    size_t ItemCount() const noexcept { return m_itemCount; }
    // Copies of the notes in order, built on demand.
    std::vector<std::string> Notes() const;
    int32_t ProbeCount() const noexcept { return m_probeCount; }
    int32_t LastProbe() const noexcept { return m_lastProbe; }
    // (kind, variant) of every Prepare call, in order.
    const std::vector<std::pair<int32_t, int32_t>>& PrepareCalls() const noexcept { return m_prepareCalls; }

private:
    friend class CMessageRecycler;  // links ended messages through m_nextFree

    // Bits of m_coldParts.
    static constexpr uint8_t kOverflowNotes = 1;
    static constexpr uint8_t kPrepareRecord = 2;
    static constexpr uint8_t kWithheldTags = 4;

    // Counts an operation made on a released message.
    void NoteUse() noexcept;
    // Leaves kCreated for `to`; false when the message had already ended.
    bool End(MessageState to) noexcept;
    // The item with this tag, made (empty) when absent; null when full or
    // when the block for the later items cannot be allocated.
    CItem* FindOrAdd(int32_t tag) noexcept;
    CItem& ItemAt(size_t position) const noexcept;

    // The first cache line: what every operation reads.
    CMessageLedger& m_ledger;
    uint64_t m_serial;
    std::atomic<MessageState> m_state{MessageState::kCreated};
    uint8_t m_itemCount = 0;
    uint8_t m_noteCount = 0;      // inline notes
    uint8_t m_noteBytesUsed = 0;  // of m_noteBytes
    // Which cold parts hold something, so that the hot path's messages,
    // which have none, never read those lines.
    uint8_t m_coldParts = 0;
    std::array<int32_t, kItemCapacity> m_tags;
    // The items most messages use, each starting a line; then the probe
    // record and the notes on one line in the common case, each note a
    // NUL-terminated string right after the one before.
    mutable std::array<CItem, kInlineItems> m_items;
    int32_t m_probeCount = 0;
    int32_t m_lastProbe = 0;
    std::array<char, kInlineNoteBytes> m_noteBytes;
    // Cold: tests, long notes, many items.
    std::unique_ptr<std::array<CItem, kItemCapacity - kInlineItems>> m_laterItems;
    std::set<int32_t> m_withheld;
    std::vector<std::string> m_overflowNotes;
    std::vector<std::pair<int32_t, int32_t>> m_prepareCalls;
    CMessage* m_nextFree = nullptr;   // in a recycler free list
    CMessage* m_nextChain = nullptr;  // the next chain of free messages in the pool
};

}  // namespace container
