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

int32_t GetFuncList(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "function_id", kStr);
    Column(response, "function_name", kStr);
    channel.ForEachMgrFunction([response](uint32_t number, const MgrFuncEntry& entry) {
        response->AddInt(static_cast<int32_t>(number));
        response->AddStr(entry.name);
    });
    return 0;
}

int32_t GetMsgsInQ(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "MsgInQ", kStr);
    Column(response, "MaxMsgInQ", kStr);
    Column(response, "DealedMsgs", kStr);
    for (int32_t i = 0; i < channel.WorkerCount(); ++i) {
        IMsgQueue* queue = channel.WorkerQueue(i);
        if (queue == nullptr) {
            break;  // not allocated (yet)
        }
        const int32_t count = queue->Count();
        const int32_t maxCount = queue->MaxCount();
        const int32_t dealt = queue->DealtCount();
        response->AddInt(count);
        response->AddInt(maxCount);
        response->AddInt(dealt);
    }
    return 0;
}

int32_t GetBizsInfo(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "bizplugin_sendid", kInt);
    Column(response, "bizplugin_name", kStr);
    channel.ForEachPlugin([response](int32_t sendId, IBizPlugin* plugin) {
        response->AddInt(sendId);
        const char* name = plugin->GetName();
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

int32_t GetSendIDInfo(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "sendid_name", kStr);
    Column(response, "sendid_capacity", kInt);
    Column(response, "sendid_free", kInt);
    SendIdRow(response, kSynSendName, channel.SynSendIdPool());
    SendIdRow(response, kAsySendName, channel.AsySendIdPool());
    return 0;
}

int32_t SetFilters(CQVChannelImpl& channel, IMgrResponse* response, int32_t on) {
    channel.InFilter().store(on);
    channel.OutFilter().store(on);
    Column(response, "result", kStr);
    response->AddStr("SUCCESS!");
    return 0;
}

int32_t StartFilter(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    return SetFilters(channel, response, 1);
}

int32_t StopFilter(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    return SetFilters(channel, response, 0);
}

int32_t GetConfig(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "sendid_capacity", kInt);
    Column(response, "thread_num", kInt);
    Column(response, "is_infilter", kInt);
    Column(response, "is_outfilter", kInt);
    response->AddInt(channel.SendIdCapacity());
    response->AddInt(channel.WorkerCount());
    response->AddInt(channel.InFilter().load());
    response->AddInt(channel.OutFilter().load());
    return 0;
}

void CounterRow(IMgrResponse* response, const char* name, const TransferCounters& counters) {
    response->AddStr(name);
    for (const TransferCounterColumn& column : kTransferCounterColumns) {
        response->AddInt((counters.*column.counter).load(std::memory_order_relaxed));
    }
}

int32_t GetTransferInfo(CQVChannelImpl& channel, IMgrRequest*, IMgrResponse* response) {
    Column(response, "send_name", kStr);
    for (const TransferCounterColumn& column : kTransferCounterColumns) {
        Column(response, column.name, kInt);
    }
    CounterRow(response, kSynSendName, channel.SynCounters());
    CounterRow(response, kAsySendName, channel.AsyCounters());
    return 0;
}

}  // namespace

const MgrFuncEntry kMgrFunctions[kMgrFunctionCount] = {
    {&GetFuncList, "mf_GetFuncList"},  {&GetMsgsInQ, "GetMsgsInQ"},           {&GetBizsInfo, "GetBizsInfo"},
    {&GetSendIDInfo, "GetSendIDInfo"}, {&StartFilter, "StartFilter"},         {&StopFilter, "StopFilter"},
    {&GetConfig, "GetConfig"},         {&GetTransferInfo, "GetTransferInfo"},
};

}  // namespace qv
