// A stand-in channel library for the loader test, not the channel. Built
// three times: QV_FAKE_EXPORTS 0 exports no entry point, 2 only the first
// two, 4 all four.
#include "host/plugin_info.h"
#include "tests/container/fake_channel_library.h"

#if QV_FAKE_EXPORTS == 0
extern "C" int32_t NotAChannelEntryPoint() {
    return 0;
}
#endif

#if QV_FAKE_EXPORTS >= 2
extern "C" int32_t GetQVChannelInfo(int32_t index, PluginInfo* info) {
    if (index != 0) {
        return 0;
    }
    if (info != nullptr) {
        *info = PluginInfo{};
        info->serviceId = fake_channel::kServiceId;
    }
    return 1;
}

extern "C" IMessageService* GetQVChannelInstance() {
    return nullptr;
}
#endif

#if QV_FAKE_EXPORTS >= 4
extern "C" int32_t GetQVChannelInit(IKnown* /*instance*/, void* /*reserved*/) {
    return fake_channel::kInitResult;
}

extern "C" const char* GetQVChannelDependSvr(void* /*reserved*/) {
    return fake_channel::kDependency;
}
#endif
