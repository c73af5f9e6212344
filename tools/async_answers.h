// CAsyncAnswers: the demo's own record of its asynchronous sends and of the
// answers its plug-ins received for them, so that the summary counts each
// send's answer once, whatever else reaches an inbox. Each send is stamped
// with a number of its own in the routing item (which every answer carries
// back); an answer counts as the send's answer when it brings that number
// back to the plug-in that sent it, as a duplicate when that send was
// answered already, and as foreign otherwise (no number, one never sent,
// one refused, or another plug-in's).
//
// Owned by the demo host and made for the plan's number of sends; it must
// outlive the plug-ins that note answers into it. Stamp and Withdraw run on
// the sender threads, Note on the channel's receiving threads, the counts
// may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/message.h"
#include "host/os/cache_line.h"

namespace qvdemo {

class CAsyncAnswers {
public:
    // The routing item's value that carries the demo's number; the channel
    // uses only the values before it.
    static constexpr int32_t kNumberIndex = 4;
    // Plug-ins one record can tell apart.
    static constexpr size_t kMaxPlugins = 0x7fff;

    // Room for `sends` numbered sends of at most kMaxPlugins plug-ins.
    explicit CAsyncAnswers(int64_t sends);

    // Gives the request the next number, as sent by plug-in `plugin`
    // (0-based) and accepted until withdrawn, and answers it; 0, stamping
    // nothing, when the numbers are used up or the request takes no number.
    // The request stays the caller's.
    int64_t Stamp(IEsbMessage* request, size_t plugin) noexcept;
    // The request stamped with `number` was refused: no answer can be its.
    void Withdraw(int64_t number) noexcept;
    // An answer plug-in `plugin` received, read while the plug-in owns it.
    void Note(IEsbMessage* answer, size_t plugin) noexcept;

    int64_t Accepted() const noexcept { return m_stamped.load() - m_withdrawn.load(); }
    int64_t Distinct() const noexcept { return m_distinct.load(); }
    int64_t Duplicates() const noexcept { return m_duplicates.load(); }
    int64_t Foreign() const noexcept { return m_foreign.load(); }

private:
    // Per number: 0 when not (or no longer) sent, else the plug-in's ordinal
    // (1-based), with kAnswered once its answer came.
    static constexpr uint16_t kAnswered = 0x8000;
    static constexpr uint16_t kOrdinalMask = 0x7fff;

    const int64_t m_capacity;
    std::unique_ptr<std::atomic<uint16_t>[]> m_sends;  // index: the number; 0 unused
    // The senders' counts and the receivers' on lines of their own.
    alignas(qv::kCacheLineSize) std::atomic<int64_t> m_stamped{0};
    std::atomic<int64_t> m_withdrawn{0};
    alignas(qv::kCacheLineSize) std::atomic<int64_t> m_distinct{0};
    std::atomic<int64_t> m_duplicates{0};
    std::atomic<int64_t> m_foreign{0};
};

}  // namespace qvdemo
