// Test traffic through a CMsgQueue: pusher threads push tagged messages
// while popper threads take them, and the tags each popper took come back
// in the order it took them, for the test to check order and exactly-once.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "container/message_ledger.h"
#include "container/msg_queue.h"

namespace container {

// Pusher p pushes perPusher messages tagged p * perPusher + i in order of i;
// each popper takes until it takes one of the null entries pushed after all
// pushers are done. Answers what each popper took.
inline std::vector<std::vector<uint64_t>> RunQueueTraffic(CMsgQueue& queue, CMessageLedger& ledger, int pushers,
                                                          int poppers, uint64_t perPusher) {
    std::vector<std::vector<uint64_t>> taken(static_cast<size_t>(poppers));
    std::vector<std::thread> popping;
    for (std::vector<uint64_t>& mine : taken) {
        popping.emplace_back([&queue, &mine] {
            uint64_t tag = 0;
            while (IEsbMessage* message = queue.Pop(-1, &tag)) {
                mine.push_back(tag);
                message->Release();
            }
        });
    }
    std::vector<std::thread> pushing;
    for (int p = 0; p < pushers; ++p) {
        pushing.emplace_back([&ledger, &queue, p, perPusher] {
            for (uint64_t i = 0; i < perPusher; ++i) {
                queue.Push(ledger.Create(), static_cast<uint64_t>(p) * perPusher + i);
            }
        });
    }
    for (std::thread& pusher : pushing) {
        pusher.join();
    }
    for (int p = 0; p < poppers; ++p) {
        queue.Push(nullptr, 0);
    }
    for (std::thread& popper : popping) {
        popper.join();
    }
    return taken;
}

}  // namespace container
