/*
 * Drives a channel from several threads at once and tallies what came back. Construction registers
 * one counting plug-in per sender; Run starts a thread for each and joins them all, so its totals
 * are final on return. Asynchronous answers land in the plug-ins, which AwaitAsync polls until the
 * wanted total is reached or time is up.
 */
#include "tests/stress/traffic.h"

#include <chrono>
#include <string>
#include <thread>

namespace qvtest {

Traffic::Traffic(IBizChannel* biz, IEsbMessageFactory* factory, int senders) : m_biz(biz), m_factory(factory) {
    for (int s = 0; s < senders; ++s) {
        m_plugins.push_back(std::make_unique<container::CRecordingPlugin>("sender" + std::to_string(s)));
        m_plugins.back()->SetKeepRecords(false);  // counted only: long runs stay flat
        m_sendIds.push_back(m_biz->RegisterBiz(m_plugins.back().get()));
    }
}

Traffic::~Traffic() {
    // Runs before the members are destroyed, so the plug-ins are still alive while they are being
    // unregistered.
    for (int32_t sendId : m_sendIds) {
        m_biz->UnregisterBiz(sendId);
    }
}

TrafficResult Traffic::Run(int64_t perSender, int32_t syncTimeoutMs) {
    std::atomic<int64_t> syncSent{0}, syncAnswered{0}, asyncSent{0};
    std::vector<std::thread> threads;
    for (size_t s = 0; s < m_plugins.size(); ++s) {
        // s is copied because the loop goes on changing it; the locals captured by reference
        // outlive the threads thanks to the joins below.
        threads.emplace_back([&, s] {
            for (int64_t i = 0; i < perSender; ++i) {
                IEsbMessage* request = m_factory->NewMessage();
                // With perSender 5, i = 0, 2, 4 go synchronously and 1, 3 asynchronously.
                if (i % 2 == 0) {
                    bool sent = false;
                    IEsbMessage* answer = m_biz->SYNSendRecvMsg(request, &sent, syncTimeoutMs);
                    syncSent.fetch_add(sent ? 1 : 0);
                    // An unsent request still belongs to this thread. One sent but left unanswered
                    // counts in syncSent alone.
                    if (!sent) {
                        request->Release();
                    }
                    if (answer != nullptr) {
                        answer->Release();
                        syncAnswered.fetch_add(1);
                    }
                } else if (m_biz->ASYSend(request, m_sendIds[s]) == 0) {
                    asyncSent.fetch_add(1);
                } else {
                    request->Release();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return {syncSent.load(), syncAnswered.load(), asyncSent.load()};
}

int64_t Traffic::AsyncReceived() const {
    int64_t received = 0;
    for (const auto& plugin : m_plugins) {
        received += static_cast<int64_t>(plugin->ReceivedCount());
    }
    return received;
}

bool Traffic::AwaitAsync(int64_t count, int32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the clock, so a count of 0 succeeds at once.
    while (AsyncReceived() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qvtest
