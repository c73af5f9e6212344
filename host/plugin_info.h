// The descriptor record and the signatures of the four exported functions,
// which a container resolves by these undecorated names:
//   GetQVChannelInfo, GetQVChannelInstance, GetQVChannelInit, GetQVChannelDependSvr.
#pragma once

#include <cstdint>

#include "channel_interfaces.h"
#include "known.h"

extern "C" {

using QVChannelInitFunc = int32_t (*)(IKnown* instance, void* reserved);
using QVChannelInstanceFunc = IMessageService* (*)();
using QVChannelDependFunc = const char* (*)(void* reserved);

// Filled by GetQVChannelInfo(0, ...). Field order and natural alignment are
// binding (48 bytes on x64). Every text lives as long as the library.
struct PluginInfo {
    const char* serviceId;
    int32_t version;
    QVChannelInitFunc initFunc;
    QVChannelInstanceFunc instanceFunc;
    QVChannelDependFunc dependFunc;
    const char* buildTime;  // e.g. "Mar 15 2016 10:15:56"
};

using QVChannelInfoFunc = int32_t (*)(int32_t index, PluginInfo* info);

}  // extern "C"

static_assert(sizeof(void*) != 8 || sizeof(PluginInfo) == 48, "PluginInfo layout is binding");

namespace qv {
inline constexpr int32_t kInterfaceVersion = 20090402;
}
