// MgrFuncTable: a channel's management functions under their numbers, each
// a handler and the name "mf_GetFuncList" reports for it. Handlers read and
// switch the channel's message path through the context they are given;
// they run on the container's management thread and answer 0 once their
// result set is full.
//
// Filled on the set-up thread (the channel's constructor) and only read
// afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "host/management.h"
#include "relay/relay.h"

namespace qv {

class MgrFuncTable;

// What a management function reaches: the message path and the table itself.
struct MgrContext {
    Relay& relay;
    const MgrFuncTable& functions;
};

using MgrFuncHandler = int32_t (*)(const MgrContext& context, IMgrRequest* request, IMgrResponse* response);

struct MgrFuncEntry {
    MgrFuncHandler handler;
    const char* name;
};

class MgrFuncTable {
public:
    // Appends a function under the next number. Throws std::bad_alloc.
    void Add(const MgrFuncEntry& entry);
    // Null for a number without a function.
    const MgrFuncEntry* Find(uint32_t number) const noexcept;
    // Calls visit(number, entry) for each function, in order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const auto& [number, entry] : m_entries) {
            visit(number, *entry);
        }
    }

private:
    std::map<uint32_t, std::unique_ptr<MgrFuncEntry>> m_entries;
    uint32_t m_count = 0;
};

}  // namespace qv
