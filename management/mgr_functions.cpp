/*
 * Answers management requests by filling a result set: a handler declares its columns first, then
 * adds plain values row by row. Nothing marks the end of a row, so each row must add one value per
 * declared column, in the same order. The handlers ignore the request and reach queues, pools,
 * counters and trace switches through the context. StartFilter and StopFilter change the relay;
 * the others only read it. The table at the end fixes the order in which the functions are
 * published.
 */
#include "management/mgr_functions.h"

#include "relay/transfer_counters.h"

namespace qv {

namespace {

// Every column of every function is declared with these.
constexpr int32_t kColumnWidth = 255;
constexpr int32_t kColumnScale = 4;
constexpr char kInt = 'I';
constexpr char kStr = 'S';

void Column(IMgrResponse* response, const char* name, char type) {
    response->AddField(name, type, kColumnWidth, kColumnScale);
}

// Walks the table this function is itself registered in, so the list includes its own row.
int32_t GetFuncList(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "function_id", kStr);
    Column(response, "function_name", kStr);
    context.functions.ForEach([response](uint32_t number, const MgrFuncEntry& entry) {
        response->AddInt(static_cast<int32_t>(number));
        response->AddStr(entry.name);
    });
    return 0;
}

int32_t GetMsgsInQ(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "MsgInQ", kStr);
    Column(response, "MaxMsgInQ", kStr);
    Column(response, "DealedMsgs", kStr);
    const WorkerSet& workers = context.relay.Workers();
    // One row per worker queue, ending at the first missing one: with a count of 4 and only queues
    // 0 and 1 present, two rows are written.
    for (int32_t i = 0; i < workers.Count(); ++i) {
        IMsgQueue* queue = workers.Queue(i);
        if (queue == nullptr) {
            break;  // not allocated (yet)
        }
        // Three separate calls with no lock held here across them, so the figures of a row may
        // come from slightly different moments.
        const int32_t count = queue->Count();
        const int32_t maxCount = queue->MaxCount();
        const int32_t dealt = queue->DealtCount();
        response->AddInt(count);
        response->AddInt(maxCount);
        response->AddInt(dealt);
    }
    return 0;
}

int32_t GetBizsInfo(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "bizplugin_sendid", kInt);
    Column(response, "bizplugin_name", kStr);
    // The registry's read lock is held while this runs, so the plug-in stays registered until its
    // row is written. Registering or unregistering from here would block on the same lock.
    context.relay.Registry().Visit([response](int32_t sendId, IBizPlugin* plugin) {
        response->AddInt(sendId);
        const char* name = plugin->GetName();
        // A null name still adds a value; leaving it out would shift every later value by one
        // column.
        response->AddStr(name != nullptr ? name : "");
    });
    return 0;
}

void SendIdRow(IMgrResponse* response, const char* name, SendIDPool* pool) {
    response->AddStr(name);
    // Without pools (before initialisation) the rows keep their shape.
    const int32_t capacity = pool != nullptr ? pool->Capacity() : 0;
    const int32_t free = pool != nullptr ? pool->Free() : 0;
    response->AddInt(capacity);
    response->AddInt(free);
}

int32_t GetSendIDInfo(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "sendid_name", kStr);
    Column(response, "sendid_capacity", kInt);
    Column(response, "sendid_free", kInt);
    // The two kinds of traffic draw on separate pools: synchronous senders on the wait slots'
    // pool, plug-ins on the registry's.
    SendIdRow(response, kSynSendName, context.relay.WaitSlots().Pool());
    SendIdRow(response, kAsySendName, context.relay.Registry().Pool());
    return 0;
}

// The switch is made before the reply is filled. The reply is fixed text; is_infilter and
// is_outfilter from GetConfig show the resulting state.
int32_t SetFilters(const MgrContext& context, IMgrResponse* response, int32_t on) {
    context.relay.Trace().SetFilters(on);
    Column(response, "result", kStr);
    response->AddStr("SUCCESS!");
    return 0;
}

int32_t StartFilter(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    return SetFilters(context, response, 1);
}

int32_t StopFilter(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    return SetFilters(context, response, 0);
}

int32_t GetConfig(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "sendid_capacity", kInt);
    Column(response, "thread_num", kInt);
    Column(response, "is_infilter", kInt);
    Column(response, "is_outfilter", kInt);
    const Relay& relay = context.relay;
    // Added in the order of the four columns above; a new column needs its value at the same
    // position.
    response->AddInt(relay.SendIdCapacity());
    response->AddInt(relay.Workers().Count());
    response->AddInt(relay.Trace().InFilter());
    response->AddInt(relay.Trace().OutFilter());
    return 0;
}

void CounterRow(IMgrResponse* response, const char* name, const TransferCounters& counters) {
    response->AddStr(name);
    // Walks the same column list as the header in GetTransferInfo, so names and values line up and
    // a counter added to that list appears in both. The counters are read one by one while traffic
    // may go on, so a row is no exact snapshot.
    for (const TransferCounterColumn& column : kTransferCounterColumns) {
        response->AddInt((counters.*column.counter).Load());
    }
}

int32_t GetTransferInfo(const MgrContext& context, IMgrRequest*, IMgrResponse* response) {
    Column(response, "send_name", kStr);
    for (const TransferCounterColumn& column : kTransferCounterColumns) {
        Column(response, column.name, kInt);
    }
    CounterRow(response, kSynSendName, context.relay.SynCounters());
    CounterRow(response, kAsySendName, context.relay.AsyCounters());
    return 0;
}

// The position is the function_id callers send: GetMsgsInQ is 1, GetTransferInfo is 7. Append new
// functions at the end, since inserting one earlier renumbers all that follow.
constexpr MgrFuncEntry kMgrFunctionTable[] = {
    {&GetFuncList, "mf_GetFuncList"},  {&GetMsgsInQ, "GetMsgsInQ"},           {&GetBizsInfo, "GetBizsInfo"},
    {&GetSendIDInfo, "GetSendIDInfo"}, {&StartFilter, "StartFilter"},         {&StopFilter, "StopFilter"},
    {&GetConfig, "GetConfig"},         {&GetTransferInfo, "GetTransferInfo"},
};

}  // namespace

// Initialised at compile time, so code that runs during static initialisation already sees the
// full table.
constinit const std::span<const MgrFuncEntry> kMgrFunctions{kMgrFunctionTable};

}  // namespace qv
