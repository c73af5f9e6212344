// Fuzz target: the inbound path. The input describes a channel (workers,
// send-ID capacity, filters, plug-ins) and then a sequence of steps: pushed
// messages with any items present, withheld or missing, any item 3 and 5
// values (registration marks included) and any send ID; synchronous senders
// with time-outs of 0 to 3 ms on their own threads; asynchronous sends;
// registration changes; router switches and held answers; refusing queues.
// CInboundRig checks after each input that every message ended exactly once
// and every answer reached only the party its send ID names.
//
// Input layout: two set-up bytes (bits below), then steps until the input
// ends, each an opcode byte (modulo kStepCount) followed by its operands.
// Missing bytes read as 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzz/fuzz_input.h"
#include "fuzz/inbound_rig.h"
#include "host/channel_interfaces.h"
#include "relay/send_id.h"

namespace qvfuzz {
namespace {

// Set-up byte 0.
constexpr uint8_t kWorkerBits = 0x03;  // workers minus 1
constexpr int kCapacityShift = 2;
constexpr uint8_t kCapacityBits = 0x07;
constexpr uint8_t kFilters = 0x20;
constexpr uint8_t kLogService = 0x40;
constexpr uint8_t kSilentRegistration = 0x80;  // the router never answers it
// Set-up byte 1.
constexpr uint8_t kPluginBits = 0x03;
constexpr uint8_t kKeepAnswers = 0x04;
constexpr uint8_t kInitOnly = 0x08;
constexpr uint8_t kStopFirst = 0x10;

// Small capacities make answers collide with live slots and pools run dry.
constexpr std::array<int32_t, 8> kCapacities = {1, 2, 3, 5, 8, 64, 1000, qv::kMaxSendIdCapacity};

// Bounds that keep one input fast.
constexpr int kMaxSteps = 256;
constexpr int kMaxSyncSends = 32;
constexpr int32_t kMaxSyncTimeoutMs = 3;
// Queues refuse every n-th push for n up to this (0: refuse none).
constexpr uint8_t kMaxRefuseEvery = 3;

enum Step : uint8_t {
    kPushMessage,
    kSyncSend,
    kAsyncSend,
    kRouterSwitch,
    kDeliverHeld,
    kDropHeld,
    kToggleRegistration,
    kAnswerKnownId,
    kRefuseQueuePushes,
    kRegistrationAnswer,
    kSettle,
    kStepCount
};

RigSetup DecodeSetup(CFuzzInput& input) {
    const uint8_t first = input.Byte();
    const uint8_t second = input.Byte();
    RigSetup setup;
    setup.workers = (first & kWorkerBits) + 1;
    setup.sendIdCapacity = kCapacities[(first >> kCapacityShift) & kCapacityBits];
    setup.filters = (first & kFilters) != 0;
    setup.logService = (first & kLogService) != 0;
    setup.answerRegistration = (first & kSilentRegistration) == 0;
    setup.plugins = second & kPluginBits;
    setup.keepAnswers = (second & kKeepAnswers) != 0;
    setup.start = (second & kInitOnly) == 0;
    setup.stopFirst = (second & kStopFirst) != 0;
    return setup;
}

// Two bits of an operand: 0 unset, 1 withheld, 2 and 3 set.
ItemUse DecodeUse(uint8_t bits) {
    constexpr uint8_t kUseBits = 0x03;
    switch (bits & kUseBits) {
        case 0:
            return ItemUse::kUnset;
        case 1:
            return ItemUse::kWithheld;
        default:
            return ItemUse::kSet;
    }
}

// Mostly the small values the classification looks at (the registration
// marks are 2 and 3), sometimes the extremes or any word.
int32_t DecodeValue(CFuzzInput& input) {
    constexpr uint8_t kChoices = 8;
    constexpr uint8_t kSmallValues = 5;
    const uint8_t choice = input.Byte();
    switch (choice % kChoices) {
        case 5:
            return -1;
        case 6:
            return std::numeric_limits<int32_t>::min();
        case 7:
            return static_cast<int32_t>(input.Word());
        default:
            return choice % kSmallValues;
    }
}

// A send ID near a real one: the same, the previous or next sequence, the
// other kind, the neighbouring slot, or slot 0.
int32_t Tweak(int32_t sendId, uint8_t how) {
    const uint32_t slot = qv::SlotIndexOf(sendId);
    const uint32_t sequence = qv::SequenceOf(sendId);
    const bool async = qv::IsAsyncSendId(sendId);
    constexpr uint8_t kTweaks = 6;
    switch (how % kTweaks) {
        case 1:
            return qv::MakeSendId(slot, sequence + 1, async);
        case 2:
            return qv::MakeSendId(slot, sequence - 1, async);
        case 3:
            return qv::MakeSendId(slot, sequence, !async);
        case 4:
            return qv::MakeSendId(slot + 1, sequence, async);
        case 5:
            return qv::MakeSendId(0, sequence, async);
        default:
            return sendId;
    }
}

// A send ID the rig knows of, tweaked: a plug-in's, the latest
// synchronous one, or a held answer's.
int32_t DecodeKnownId(CFuzzInput& input, const CInboundRig& rig) {
    const uint8_t choice = input.Byte();
    const uint8_t how = input.Byte();
    constexpr uint8_t kSources = 3;
    int32_t base = 0;
    switch (choice % kSources) {
        case 0:
            base = rig.PluginSendId(choice / kSources);
            break;
        case 1:
            base = rig.LatestSyncSendId();
            break;
        default:
            base = rig.HeldSendId(choice / kSources);
            break;
    }
    return Tweak(base, how);
}

// Slot indexes up to one past the wait-slot table, so the edge is hit.
int32_t DecodeSlotId(CFuzzInput& input, const CInboundRig& rig, bool async) {
    const uint32_t slot = input.Byte() % static_cast<uint32_t>(rig.SendIdCapacity() + 2);
    const uint32_t sequence = input.Byte();
    return qv::MakeSendId(slot, sequence, async);
}

int32_t DecodeSendId(CFuzzInput& input, const CInboundRig& rig, uint8_t source) {
    switch (source & 0x03) {
        case 0:
            return static_cast<int32_t>(input.Word());
        case 1:
            return DecodeSlotId(input, rig, false);
        case 2:
            return DecodeSlotId(input, rig, true);
        default:
            return DecodeKnownId(input, rig);
    }
}

PushedMessage DecodeMessage(CFuzzInput& input, const CInboundRig& rig) {
    const uint8_t uses = input.Byte();
    PushedMessage pushed;
    pushed.kind = DecodeUse(uses);
    pushed.state = DecodeUse(uses >> 2);
    pushed.routing = DecodeUse(uses >> 4);
    pushed.kindValue = DecodeValue(input);
    pushed.stateValue = DecodeValue(input);
    pushed.sendId = DecodeSendId(input, rig, uses >> 6);
    return pushed;
}

// Operand bits 0-1: the mode; bit 2: duplicate answers; bit 3: answer
// business requests and then refuse them.
void SwitchRouter(CFuzzInput& input, CInboundRig& rig) {
    constexpr std::array<container::RouterMode, 4> kModes = {container::RouterMode::kLoopback,
                                                             container::RouterMode::kHold, container::RouterMode::kDrop,
                                                             container::RouterMode::kRefuse};
    constexpr uint8_t kDuplicate = 0x04;
    constexpr uint8_t kAnswerThenRefuse = 0x08;
    const uint8_t choice = input.Byte();
    rig.Router().SetMode(kModes[choice % kModes.size()]);
    rig.Router().SetDuplicate((choice & kDuplicate) != 0);
    rig.SetAnswerThenRefuse((choice & kAnswerThenRefuse) != 0);
}

void RunStep(CFuzzInput& input, CInboundRig& rig, int& syncSends) {
    switch (input.Byte() % kStepCount) {
        case kPushMessage:
            rig.Push(DecodeMessage(input, rig));
            break;
        case kSyncSend: {
            const int32_t timeoutMs = input.Byte() % (kMaxSyncTimeoutMs + 1);
            if (syncSends++ < kMaxSyncSends) {
                rig.SyncSend(timeoutMs);
            }
            break;
        }
        case kAsyncSend:
            rig.AsyncSend(input.Byte());
            break;
        case kRouterSwitch:
            SwitchRouter(input, rig);
            break;
        case kDeliverHeld: {
            constexpr uint8_t kAll = 7;
            const uint8_t count = input.Byte() % (kAll + 1);
            rig.Router().DeliverHeld(count == kAll ? -1 : count);
            break;
        }
        case kDropHeld:
            rig.Router().DropHeld();
            break;
        case kToggleRegistration:
            rig.ToggleRegistration(input.Byte());
            break;
        case kAnswerKnownId:
            rig.PushAnswer(DecodeKnownId(input, rig));
            break;
        case kRefuseQueuePushes:
            rig.RefuseQueuePushes(input.Byte() % (kMaxRefuseEvery + 1));
            break;
        case kRegistrationAnswer:
            rig.PushRegistrationAnswer();
            break;
        default:
            rig.Settle();
            break;
    }
}

}  // namespace
}  // namespace qvfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvfuzz;
    CFuzzInput input(data, size);
    CInboundRig rig(DecodeSetup(input));
    int syncSends = 0;
    for (int step = 0; step < kMaxSteps && !input.AtEnd(); ++step) {
        RunStep(input, rig, syncSends);
    }
    rig.Finish();
    return 0;
}
