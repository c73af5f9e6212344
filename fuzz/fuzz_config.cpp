// Fuzz target: the channel's configuration. Arbitrary bytes become the
// "AppInfo" attributes and the "args" keys; a channel is configured with the
// container's services, initialised, its settings read back through the
// "GetConfig" management function, and destroyed. Every outcome is compared
// with ConfigModel, and nothing may leak.
//
// Input layout: bytes 0 and 1 form a mask (least significant first) saying
// which nodes, services and keys exist (kHas... bits below); the rest is
// split at kFieldSeparator into the key values, in kKeys order. A value ends
// at its first NUL, as the text the channel reads does; a key whose bit is
// set but whose field is missing has the empty value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container/cfg_node.h"
#include "container/container_services.h"
#include "container/mgr_request.h"
#include "container/mgr_response.h"
#include "fuzz/config_model.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "host/channel_interfaces.h"
#include "host/ids.h"
#include "shell/channel.h"

namespace qvfuzz {
namespace {

constexpr uint32_t kHasPub = 1u << 0;
constexpr uint32_t kHasAppInfo = 1u << 1;
constexpr uint32_t kHasPlugin = 1u << 2;
constexpr uint32_t kHasArgs = 1u << 3;
constexpr uint32_t kHasFactory = 1u << 4;
constexpr int kFirstKeyBit = 5;
constexpr int kBitsPerByte = 8;
// The ASCII unit separator: no reading rule treats it specially, so values
// may hold every byte that matters, line breaks and other blanks included.
constexpr char kFieldSeparator = '\x1f';

// Worker counts beyond this are read and reported but not allocated: one
// queue per worker would turn a large number into a slow input, not a
// finding.
constexpr int32_t kMaxAllocatedWorkers = 64;

constexpr int32_t kGetConfig = 6;
constexpr size_t kTextCapacity = 261;

struct Key {
    const char* name;
    bool inArgs;  // otherwise an "AppInfo" attribute
    std::optional<std::string> ConfigTexts::*text;
};

constexpr std::array<Key, 9> kKeys = {{
    {"AppName", false, &ConfigTexts::appName},
    {"AppID", false, &ConfigTexts::appId},
    {"SvrName", false, &ConfigTexts::serverName},
    {"SvrID", false, &ConfigTexts::serverId},
    {"thread_num", true, &ConfigTexts::threadNum},
    {"max_waiting_messages", true, &ConfigTexts::maxWaiting},
    {"max_delay_times", true, &ConfigTexts::maxDelay},
    {"max_capacity", true, &ConfigTexts::maxCapacity},
    {"is_filter", true, &ConfigTexts::isFilter},
}};

std::string UpToNul(std::string_view field) {
    return std::string(field.substr(0, field.find('\0')));
}

ConfigTexts Decode(CFuzzInput& input, bool& injectFactory) {
    const uint32_t mask = input.Byte() | (static_cast<uint32_t>(input.Byte()) << kBitsPerByte);
    ConfigTexts texts;
    texts.hasPub = (mask & kHasPub) != 0;
    texts.hasAppInfo = (mask & kHasAppInfo) != 0;
    texts.hasPlugin = (mask & kHasPlugin) != 0;
    texts.hasArgs = (mask & kHasArgs) != 0;
    injectFactory = (mask & kHasFactory) != 0;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const std::string value = UpToNul(input.Field(kFieldSeparator));
        if ((mask & (1u << (kFirstKeyBit + i))) != 0) {
            texts.*kKeys[i].text = value;
        }
    }
    return texts;
}

// Builds the two trees the texts describe; absent nodes stay unused.
void BuildNodes(const ConfigTexts& texts, container::CCfgNode& pub, container::CCfgNode& plugin) {
    container::CCfgNode* appInfo = texts.hasAppInfo ? &pub.AddChild("AppInfo") : nullptr;
    container::CCfgNode* args = texts.hasArgs ? &plugin.AddChild("args") : nullptr;
    for (const Key& key : kKeys) {
        container::CCfgNode* node = key.inArgs ? args : appInfo;
        if (node != nullptr && texts.*key.text) {
            node->SetAttr(key.name, *(texts.*key.text));
        }
    }
}

int32_t ConfigCell(const container::CMgrResponse& report, size_t column) {
    QV_FUZZ_CHECK(report.RowCount() == 1, report.ToText());
    const container::CMgrResponse::Cell& cell = report.At(0, column);
    QV_FUZZ_CHECK(cell.isInt, report.ToText());
    return cell.intValue;
}

void CheckSettings(qv::CQVChannelImpl& channel, const ExpectedConfig& expected) {
    container::CMgrRequest request(kGetConfig);
    container::CMgrResponse report;
    QV_FUZZ_CHECK(channel.DoMgrFunction(&request, &report) == 0, "GetConfig failed");
    const int32_t capacity = ConfigCell(report, 0);
    const int32_t workers = ConfigCell(report, 1);
    QV_FUZZ_CHECK(capacity >= 1 && capacity <= qv::kMaxSendIdCapacity, report.ToText());
    QV_FUZZ_CHECK(capacity == expected.sendIdCapacity, report.ToText());
    QV_FUZZ_CHECK(workers == expected.workerCount, report.ToText());
    QV_FUZZ_CHECK(ConfigCell(report, 2) == expected.filterFlag, report.ToText());
    QV_FUZZ_CHECK(ConfigCell(report, 3) == expected.filterFlag, report.ToText());
    const std::string serverKey = channel.ServerKey();
    QV_FUZZ_CHECK(serverKey.size() <= kTextCapacity, serverKey);
    QV_FUZZ_CHECK(serverKey == expected.serverKey, serverKey + " instead of " + expected.serverKey);
}

void CheckResources(qv::CQVChannelImpl& channel, container::CMessageFactory& factory, const ExpectedConfig& expected) {
    QV_FUZZ_CHECK(channel.GetRelay().Workers().Count() >= 1, "no worker after a successful init");
    QV_FUZZ_CHECK(factory.LiveQueues() == channel.GetRelay().Workers().Count(), "one queue per worker");
    for (int32_t i = 0; i < channel.GetRelay().Workers().Count(); ++i) {
        const container::CMsgQueue* queue = factory.QueueAt(static_cast<size_t>(i));
        QV_FUZZ_CHECK(queue != nullptr && channel.GetRelay().Workers().Queue(i) == queue, "queue " + std::to_string(i));
        QV_FUZZ_CHECK(queue->MaxWaiting() == expected.maxWaiting, "SetMaxWaiting of queue " + std::to_string(i));
        QV_FUZZ_CHECK(queue->MaxDelay() == expected.maxDelay, "SetMaxDelay of queue " + std::to_string(i));
    }
    QV_FUZZ_CHECK(channel.GetRelay().WaitSlots().Pool() != nullptr && channel.GetRelay().Registry().Pool() != nullptr,
                  "send-ID pools");
    QV_FUZZ_CHECK(channel.GetRelay().WaitSlots().Pool()->Capacity() == expected.sendIdCapacity,
                  "synchronous pool capacity");
    QV_FUZZ_CHECK(channel.GetRelay().Registry().Pool()->Capacity() == expected.sendIdCapacity,
                  "asynchronous pool capacity");
    QV_FUZZ_CHECK(channel.GetRelay().WaitSlots().Slots() != nullptr, "wait-slot table");
}

}  // namespace
}  // namespace qvfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvfuzz;
    CFuzzInput input(data, size);
    bool injectFactory = false;
    const ConfigTexts texts = Decode(input, injectFactory);
    const ExpectedConfig expected = ModelConfig(texts);
    injectFactory = injectFactory && expected.workerCount <= kMaxAllocatedWorkers;

    container::CContainerServices services;
    container::CCfgNode pub(qv::ids::kPublicConfig);
    container::CCfgNode plugin(qv::ids::kPluginConfig);
    BuildNodes(texts, pub, plugin);

    auto* channel = new qv::CQVChannelImpl();
    channel->SetServiceId(qv::ids::kChannel);
    if (texts.hasPub) {
        channel->SetConfig(qv::ids::kPublicConfig, &pub);
    }
    if (texts.hasPlugin) {
        channel->SetConfig(qv::ids::kPluginConfig, &plugin);
    }
    channel->SetDependService(qv::ids::kLogService, &services.Log());
    if (injectFactory) {
        channel->SetDependService(qv::ids::kMessageFactory, &services.Factory());
    }

    const int32_t result = channel->OnInit();
    const bool shouldSucceed = expected.identityComplete && injectFactory;
    QV_FUZZ_CHECK(result == (shouldSucceed ? 0 : 1), "OnInit answered " + std::to_string(result));
    CheckSettings(*channel, expected);
    if (result == 0) {
        CheckResources(*channel, services.Factory(), expected);
    } else {
        QV_FUZZ_CHECK(services.Factory().QueuesCreated() == 0, "a failed init allocated queues");
    }
    channel->Release();
    QV_FUZZ_CHECK(services.Problems().empty(), services.Problems());
    return 0;
}
