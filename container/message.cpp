/*
 * Keeps a message's items, notes and life-cycle state, and reports misuse to its ledger. The
 * channel's calls pass through NoteUse, which counts a call on an ended message, while Release and
 * HandOver both go through End, where one atomic exchange lets a single caller finish the message.
 * Items are found by a linear search of the tags and made on first request. Notes fill a small
 * inline buffer before they spill to the heap, and Renew resets all this for the next use.
 */
#include "container/message.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "container/known_answers.h"
#include "container/message_ledger.h"

namespace container {

namespace {
constexpr int32_t kNoReferenceLeft = 0;
constexpr int32_t kNoteNotKept = -1;
}  // namespace

int32_t CMessage::QueryInterface(const char* /*id*/, IKnown** out) noexcept {
    NoteUse();
    return AnswerNoInterface(out);
}

int32_t CMessage::AddRef() noexcept {
    NoteUse();
    return kNotCounted;
}

int32_t CMessage::Release() noexcept {
    if (!End(MessageState::kReleased)) {
        m_ledger.NoteDoubleRelease();
    }
    return kNoReferenceLeft;
}

bool CMessage::HandOver(MessageState to) noexcept {
    if (!End(to)) {
        m_ledger.NoteSecondHandOver();
        return false;
    }
    return true;
}

bool CMessage::End(MessageState to) noexcept {
    MessageState expected = MessageState::kCreated;
    // Succeeds only from kCreated, so of two racing Release or HandOver calls one gets true and
    // the other is counted as a mistake.
    if (!m_state.compare_exchange_strong(expected, to)) {
        return false;
    }
    // With recycling on, this call may pass the message on for reuse, so neither End nor its
    // callers touch a member after it succeeds.
    m_ledger.NoteEnded(*this, to);
    return true;
}

void CMessage::Renew(uint64_t serial) {
    m_serial = serial;
    m_itemCount = 0;
    // The lists can hold something even after ShedHeap, because a late Prepare or AddTrace on an
    // ended message still adds to them.
    if (m_coldParts != 0) {
        m_withheld.clear();
        m_overflowNotes.clear();
        m_prepareCalls.clear();
        m_coldParts = 0;
    }
    m_noteCount = 0;
    m_noteBytesUsed = 0;
    m_probeCount = 0;
    m_lastProbe = 0;
    // Stored last, so a recycled message reads as ended until its other fields are reset.
    m_state.store(MessageState::kCreated);
}

void CMessage::ShedHeap() noexcept {
    // The hot path's messages have none of these.
    if (m_coldParts == 0) {
        return;
    }
    // Swapping with an empty vector gives back the capacity, which clear() would keep.
    std::vector<std::string>().swap(m_overflowNotes);
    std::vector<std::pair<int32_t, int32_t>>().swap(m_prepareCalls);
    m_withheld.clear();
    m_coldParts = 0;
}

IEsbItem* CMessage::GetItem(int32_t tag) noexcept {
    NoteUse();
    // Checked before the search, so a withheld tag answers null even when its item already exists.
    if ((m_coldParts & kWithheldTags) != 0 && m_withheld.count(tag) != 0) {
        return nullptr;
    }
    return FindOrAdd(tag);
}

int32_t CMessage::ProbeItem(int32_t value) noexcept {
    NoteUse();
    ++m_probeCount;
    m_lastProbe = value;
    return 0;
}

int32_t CMessage::Prepare(int32_t kind, int32_t variant) noexcept {
    NoteUse();
    m_prepareCalls.emplace_back(kind, variant);
    m_coldParts |= kPrepareRecord;
    return 0;
}

int32_t CMessage::AddTrace(const char* note) noexcept {
    NoteUse();
    if (note == nullptr) {
        return kNoteNotKept;
    }
    const size_t length = std::strlen(note);
    // The byte limit can be reached before the note limit: a 63-character note takes 64 bytes with
    // its NUL, so two fill the 128 bytes and a third one overflows.
    if ((m_coldParts & kOverflowNotes) == 0 && m_noteCount < kInlineNoteCount && length <= kMaxInlineNote &&
        m_noteBytesUsed + length + 1 <= kInlineNoteBytes) {
        std::memcpy(m_noteBytes.data() + m_noteBytesUsed, note, length + 1);
        m_noteBytesUsed = static_cast<uint8_t>(m_noteBytesUsed + length + 1);
        ++m_noteCount;
        return 0;
    }
    try {
        m_overflowNotes.emplace_back(note, length);
        m_coldParts |= kOverflowNotes;
        return 0;
    } catch (const std::bad_alloc&) {
        return kNoteNotKept;
    }
}

CMessage* CMessage::From(IEsbMessage* message) noexcept {
    return dynamic_cast<CMessage*>(message);
}

void CMessage::PrefetchForDelivery(const IEsbMessage* message) noexcept {
    // The layout the class declares: a header line, then the inline items
    // of kItemLines lines each, then the probe record and the notes.
    constexpr size_t kItemLines = sizeof(CItem) / qv::kCacheLineSize;
    static_assert(sizeof(CItem) % qv::kCacheLineSize == 0, "each item starts a line");
    const auto* bytes = reinterpret_cast<const char*>(message);
    __builtin_prefetch(bytes);
    for (size_t item = 0; item < kInlineItems; ++item) {
        __builtin_prefetch(bytes + (1 + item * kItemLines) * qv::kCacheLineSize);
    }
    __builtin_prefetch(bytes + (1 + kInlineItems * kItemLines) * qv::kCacheLineSize);
}

CItem& CMessage::Item(int32_t tag) {
    CItem* item = FindOrAdd(tag);
    if (item == nullptr) {
        throw std::length_error("no room for another item");
    }
    return *item;
}

const CItem* CMessage::FindItem(int32_t tag) const noexcept {
    for (size_t i = 0; i < m_itemCount; ++i) {
        if (m_tags[i] == tag) {
            return &ItemAt(i);
        }
    }
    return nullptr;
}

CItem& CMessage::ItemAt(size_t position) const noexcept {
    // Positions 0 to 2 are inline; 3 to 7 become 0 to 4 in the later block, which must exist by
    // then.
    return position < kInlineItems ? m_items[position] : (*m_laterItems)[position - kInlineItems];
}

CItem* CMessage::FindOrAdd(int32_t tag) noexcept {
    if (const CItem* found = FindItem(tag)) {
        return const_cast<CItem*>(found);
    }
    if (m_itemCount == kItemCapacity) {
        return nullptr;
    }
    // Reached with the fourth item, unless a recycled message still has its block. A failed
    // allocation leaves the count as it was, so a later call can try again.
    if (m_itemCount == kInlineItems && m_laterItems == nullptr) {
        m_laterItems.reset(new (std::nothrow) std::array<CItem, kItemCapacity - kInlineItems>());
        if (m_laterItems == nullptr) {
            return nullptr;
        }
    }
    m_tags[m_itemCount] = tag;
    CItem& added = ItemAt(m_itemCount++);
    // A reused slot may still hold what an earlier item left, since Renew only resets the count.
    added.Clear();
    return &added;
}

std::vector<std::string> CMessage::Notes() const {
    std::vector<std::string> notes;
    notes.reserve(m_noteCount + m_overflowNotes.size());
    // Each note starts one byte past the NUL of the one before: "ab" and "c" lie at offsets 0 and
    // 3, and the next would start at 5.
    for (size_t offset = 0, i = 0; i < m_noteCount; ++i) {
        notes.emplace_back(m_noteBytes.data() + offset);
        offset += notes.back().size() + 1;
    }
    notes.insert(notes.end(), m_overflowNotes.begin(), m_overflowNotes.end());
    return notes;
}

// Only counts, for handed-over messages as well as released ones; the calling operation then goes
// ahead as usual.
void CMessage::NoteUse() noexcept {
    if (HasEnded()) {
        m_ledger.NoteUseAfterRelease();
    }
}

}  // namespace container
