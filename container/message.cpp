#include "container/message.h"

#include <new>

#include "container/known_answers.h"
#include "container/message_ledger.h"

namespace container {

namespace {
constexpr int32_t kNoReferenceLeft = 0;
constexpr int32_t kNullNote = -1;
}  // namespace

int32_t CMessage::QueryInterface(const char* /*id*/, IKnown** out) noexcept
{
    noteUse();
    return AnswerNoInterface(out);
}

int32_t CMessage::AddRef() noexcept
{
    noteUse();
    return kNotCounted;
}

int32_t CMessage::Release() noexcept
{
    if (!end(MessageState::kReleased)) {
        m_ledger.NoteDoubleRelease();
    }
    return kNoReferenceLeft;
}

bool CMessage::HandOver(MessageState to) noexcept
{
    if (!end(to)) {
        m_ledger.NoteSecondHandOver();
        return false;
    }
    return true;
}

bool CMessage::end(MessageState to) noexcept
{
    MessageState expected = MessageState::kCreated;
    if (!m_state.compare_exchange_strong(expected, to)) {
        return false;
    }
    m_ledger.NoteEnded(*this, to);
    return true;
}

void CMessage::Renew(uint64_t serial)
{
    m_serial = serial;
    m_items.clear();
    m_withheld.clear();
    m_notes.clear();
    m_prepareCalls.clear();
    m_probeCount = 0;
    m_lastProbe = 0;
    m_state.store(MessageState::kCreated);
}

IEsbItem* CMessage::GetItem(int32_t tag) noexcept
{
    noteUse();
    if (m_withheld.count(tag) != 0) {
        return nullptr;
    }
    try {
        return &m_items[tag];
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t CMessage::ProbeItem(int32_t value) noexcept
{
    noteUse();
    ++m_probeCount;
    m_lastProbe = value;
    return 0;
}

int32_t CMessage::Prepare(int32_t kind, int32_t variant) noexcept
{
    noteUse();
    m_prepareCalls.emplace_back(kind, variant);
    return 0;
}

int32_t CMessage::AddTrace(const char* note) noexcept
{
    noteUse();
    if (note == nullptr) {
        return kNullNote;
    }
    m_notes.emplace_back(note);
    return 0;
}

CMessage* CMessage::From(IEsbMessage* message) noexcept
{
    return dynamic_cast<CMessage*>(message);
}

const CItem* CMessage::FindItem(int32_t tag) const
{
    auto found = m_items.find(tag);
    return found == m_items.end() ? nullptr : &found->second;
}

void CMessage::noteUse() noexcept
{
    if (HasEnded()) {
        m_ledger.NoteUseAfterRelease();
    }
}

}  // namespace container
