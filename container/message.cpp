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
    MessageState current = m_state.load();
    while (current != MessageState::kReleased) {
        if (m_state.compare_exchange_weak(current, MessageState::kReleased)) {
            m_ledger.NoteReleased();
            return kNoReferenceLeft;
        }
    }
    m_ledger.NoteDoubleRelease();
    return kNoReferenceLeft;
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

bool CMessage::MoveState(MessageState from, MessageState to) noexcept
{
    return m_state.compare_exchange_strong(from, to);
}

const CItem* CMessage::FindItem(int32_t tag) const
{
    auto found = m_items.find(tag);
    return found == m_items.end() ? nullptr : &found->second;
}

void CMessage::noteUse() noexcept
{
    if (IsReleased()) {
        m_ledger.NoteUseAfterRelease();
    }
}

}  // namespace container
