// The four functions a container finds by name, the descriptor record and
// the dependency list.
#include <new>

#include "host/ids.h"
#include "host/plugin_info.h"
#include "shell/channel.h"

#if defined(_WIN32)
#define QV_EXPORT extern "C" __declspec(dllexport)
#else
// C linkage keeps the plain names a lookup needs, and default visibility exports them even from a
// build that hides symbols.
#define QV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QV_EXPORT int32_t GetQVChannelInfo(int32_t index, PluginInfo* info) noexcept;
QV_EXPORT IMessageService* GetQVChannelInstance() noexcept;
QV_EXPORT int32_t GetQVChannelInit(IKnown* instance, void* reserved) noexcept;
QV_EXPORT const char* GetQVChannelDependSvr(void* reserved) noexcept;

namespace {

// Fixed when this source is compiled; rebuilding other sources alone leaves it unchanged.
constexpr const char kBuildTime[] = __DATE__ " " __TIME__;

// Six IDs, each NUL-terminated, closed by an empty one.
constexpr const char kDependencyList[] =
    "com.brenvik.corla.log\0"
    "com.brenvik.corla.config\0"
    "com.brenvik.corla.esbmessagefactory\0"
    "com.brenvik.corla.c2packsvr\0"
    "router\0"
    "filter_log\0";

}  // namespace

int32_t GetQVChannelInfo(int32_t index, PluginInfo* info) noexcept {
    // Index 0 is the sole descriptor; another index answers 0 and leaves the record untouched.
    if (index != 0) {
        return 0;
    }
    // A null record still answers 1, so a caller can ask whether the index exists without
    // supplying one.
    if (info != nullptr) {
        info->serviceId = qv::ids::kChannel;
        info->version = qv::kInterfaceVersion;
        info->initFunc = &GetQVChannelInit;
        info->instanceFunc = &GetQVChannelInstance;
        info->dependFunc = &GetQVChannelDependSvr;
        info->buildTime = kBuildTime;
    }
    return 1;
}

IMessageService* GetQVChannelInstance() noexcept {
    // An exception leaving a noexcept function would end the process, so running out of memory
    // becomes a null result.
    try {
        auto* channel = new qv::CQVChannelImpl();
        channel->SetServiceId(qv::ids::kChannel);
        return channel;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t GetQVChannelInit(IKnown* instance, void*) noexcept {
    // Reporting success for a missing channel would hide the failure.
    if (instance == nullptr) {
        return 1;
    }
    // The casts are unchecked: the instance must be a channel from GetQVChannelInstance, passed as
    // its IMessageService base.
    return static_cast<qv::CQVChannelImpl*>(static_cast<IMessageService*>(instance))->OnInit();
}

const char* GetQVChannelDependSvr(void*) noexcept {
    // The text is static and must not be freed. Readers step over each NUL until they meet an
    // empty ID; a plain strlen sees only the first.
    return kDependencyList;
}
