// CMessageLedger: makes the container's messages, numbers them and counts
// what becomes of them, so every test can end by proving that nothing leaked
// and nothing was released twice.
//
// The ledger owns every message it made, released ones included, until it is
// destroyed or Purge runs while no message is live; a released message thus
// stays readable and a second Release lands in a counter instead of freed
// memory. All operations may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "container/message.h"
#include "container/problem_list.h"

namespace container {

class CMessageLedger {
public:
    CMessageLedger() = default;
    CMessageLedger(const CMessageLedger&) = delete;
    CMessageLedger& operator=(const CMessageLedger&) = delete;

    // A new live message with the next serial number (the first is 1); the
    // ledger keeps owning it. Null when it cannot be allocated.
    CMessage* Create() noexcept;

    // Called by the messages themselves.
    void NoteReleased() noexcept { ++m_released; }
    void NoteDoubleRelease() noexcept { ++m_doubleReleases; }
    void NoteUseAfterRelease() noexcept { ++m_usesAfterRelease; }

    int64_t Created() const noexcept { return m_created.load(); }
    int64_t Released() const noexcept { return m_released.load(); }
    int64_t Live() const noexcept { return Created() - Released(); }
    int64_t DoubleReleases() const noexcept { return m_doubleReleases.load(); }
    // Operations the channel made on a message after releasing it.
    int64_t UsesAfterRelease() const noexcept { return m_usesAfterRelease.load(); }

    // The i-th message made since the last Purge, in order of creation, or
    // null past the end.
    CMessage* MessageAt(size_t index) const;
    size_t Kept() const;

    // Frees every kept message when none is live; false (freeing nothing)
    // otherwise. Pointers to freed messages dangle afterwards; the counters
    // and serial numbers carry on.
    bool Purge();

    // "" when no message is live and none was released twice or used after
    // release; otherwise a text naming each problem.
    std::string Problems() const;
    void ReportProblems(CProblemList& problems) const;

private:
    mutable std::mutex m_lock;  // guards m_messages
    std::vector<std::unique_ptr<CMessage>> m_messages;
    std::atomic<int64_t> m_created{0};
    std::atomic<int64_t> m_released{0};
    std::atomic<int64_t> m_doubleReleases{0};
    std::atomic<int64_t> m_usesAfterRelease{0};
};

}  // namespace container
