/*
 * Sends a planned number of asynchronous and synchronous requests from several threads and counts
 * how each one ended. Run divides the totals into shares, gives each sender thread its own tally,
 * waits for all of them and merges the tallies. Within a share the two kinds alternate until both
 * run out or a stop is requested. The atomic counters are shared by the senders, while the tallies
 * are not to be read until the threads have ended. Who releases a request depends on whether the
 * router took it.
 */
#include "tools/workload.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "container/answer_maker.h"
#include "container/routing_fields.h"
#include "host/channel_interfaces.h"
#include "tools/stop_signal.h"

namespace qvdemo {

namespace {

// The n-th of `parts` equal shares of `total`, the first ones one larger
// when it does not divide evenly.
int64_t Share(int64_t total, int32_t parts, int32_t n) {
    // 10 requests over 4 senders give 3, 3, 2 and 2: the remainder of 2 goes to the first two, so
    // the shares add up to the total.
    return total / parts + (n < total % parts ? 1 : 0);
}

}  // namespace

CWorkload::CWorkload(IBizChannel& biz, IEsbMessageFactory& factory, WorkloadPlan plan)
    : m_biz(biz), m_factory(factory), m_plan(std::move(plan)) {}

WorkloadTally CWorkload::Run() {
    // Sized once before the threads start, so their references into it stay valid and no lock is
    // needed.
    std::vector<WorkloadTally> tallies(m_plan.senders);
    {
        // Leaving this block joins the jthreads, so the tallies are complete before Combine reads
        // them.
        std::vector<std::jthread> senders;
        for (int32_t s = 0; s < m_plan.senders; ++s) {
            senders.emplace_back([this, s, &tallies] {
                SendShare(s, Share(m_plan.asyncCount, m_plan.senders, s), Share(m_plan.syncCount, m_plan.senders, s),
                          tallies[s]);
            });
        }
    }
    return Combine(tallies);
}

WorkloadTally CWorkload::Combine(std::vector<WorkloadTally>& tallies) {
    WorkloadTally total;
    for (WorkloadTally& tally : tallies) {
        total.asyncSent += tally.asyncSent;
        total.asyncAccepted += tally.asyncAccepted;
        total.asyncRefused += tally.asyncRefused;
        total.syncSent += tally.syncSent;
        total.syncAnswered += tally.syncAnswered;
        total.syncRefused += tally.syncRefused;
        total.syncTimedOut += tally.syncTimedOut;
        total.syncNoResponder += tally.syncNoResponder;
        total.unsent += tally.unsent;
        total.roundTripsUs.insert(total.roundTripsUs.end(), tally.roundTripsUs.begin(), tally.roundTripsUs.end());
    }
    // Each sender's times come in sending order, so the merged list has to be sorted as a whole.
    std::sort(total.roundTripsUs.begin(), total.roundTripsUs.end());
    return total;
}

// The plan needs at least one send id even when a share has no asynchronous requests, because the
// starting index is taken modulo their number.
void CWorkload::SendShare(int32_t sender, int64_t asyncCount, int64_t syncCount, WorkloadTally& tally) {
    tally.roundTripsUs.reserve(static_cast<size_t>(syncCount));
    // Senders start on different plug-ins, so that each plug-in gets answers
    // from several threads even with few requests.
    size_t next = static_cast<size_t>(sender) % m_plan.sendIds.size();
    // With 3 asynchronous requests and 1 synchronous, the order is async, sync, async, async.
    while (asyncCount > 0 || syncCount > 0) {
        // Checked once per round, so a stop lets the current pair finish and counts the rest as
        // unsent.
        if (CStopSignal::Requested()) {
            tally.unsent = asyncCount + syncCount;
            return;
        }
        if (asyncCount > 0) {
            SendAsync(next, tally);
            next = (next + 1) % m_plan.sendIds.size();
            --asyncCount;
        }
        if (syncCount > 0) {
            SendSync(tally);
            --syncCount;
        }
    }
}

void CWorkload::SendAsync(size_t plugin, WorkloadTally& tally) {
    IEsbMessage* request = m_factory.NewMessage();
    ++tally.asyncSent;
    // Stamped before the send, because an accepted request is no longer ours to touch; the number
    // allows the stamp to be withdrawn after a refusal.
    const int64_t number = m_plan.answers->Stamp(request, plugin);
    if (m_biz.ASYSend(request, m_plan.sendIds[plugin]) == qv::kAsySent) {
        ++tally.asyncAccepted;  // the router owns the request now
    } else {
        ++tally.asyncRefused;
        m_plan.answers->Withdraw(number);
        // A refused request stays ours and would leak without this release.
        if (request != nullptr) {
            request->Release();
        }
    }
    // Counts attempts, refused ones included. Relaxed order is enough, as no other data is
    // published through the counter.
    m_sent.fetch_add(1, std::memory_order_relaxed);
}

void CWorkload::SendSync(WorkloadTally& tally) {
    IEsbMessage* request = m_factory.NewMessage();
    ++tally.syncSent;
    bool sent = false;
    const auto begin = std::chrono::steady_clock::now();
    IEsbMessage* answer = m_biz.SYNSendRecvMsg(request, &sent, m_plan.syncTimeoutMs);
    const auto roundTrip = std::chrono::steady_clock::now() - begin;
    m_sent.fetch_add(1, std::memory_order_relaxed);
    // The status has to be read before the release. An answer from the router itself is kept out
    // of the round-trip times, which cover real responders.
    if (answer != nullptr && container::CAnswerMaker::StatusOf(answer) != container::kRouterStatusNone) {
        // The router answered in place of a responder: no answer will come.
        answer->Release();
        ++tally.syncNoResponder;
    } else if (answer != nullptr) {
        // The router owned the request; the answer is ours.
        answer->Release();
        ++tally.syncAnswered;
        tally.roundTripsUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count());
        if (m_plan.onRoundTrip) {
            // Runs on the sender's thread after the time was taken, so it does not lengthen this
            // measurement, but several senders may call it at once.
            m_plan.onRoundTrip(roundTrip);
        }
        m_syncAnswered.fetch_add(1, std::memory_order_relaxed);
    } else if (!sent) {
        // With no answer, `sent` decides who owns the request: false means the router never took
        // it, so it is released here.
        ++tally.syncRefused;
        if (request != nullptr) {
            request->Release();
        }
    } else {
        ++tally.syncTimedOut;  // the router owns the request; a late answer is the channel's to release
        m_syncTimedOut.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace qvdemo
