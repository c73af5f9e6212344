// The consumer's container: loads the installed channel library by path,
// resolves its four exports, injects the smallest configuration and
// services, starts the channel, registers a business plug-in and runs one
// asynchronous and one synchronous exchange through it. Exits 0 when both
// answers arrived and nothing leaked.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <qv/host/channel_interfaces.h>
#include <qv/host/ids.h>
#include <qv/host/plugin_info.h>

#include "counting_plugin.h"
#include "mini_container.h"

// The package offers the headers under qv/ only, never as a bare host/.
#if __has_include(<host/known.h>)
#error "the include path reaches host/ without the qv/ prefix"
#endif

namespace {

// Hang guards only; a working channel answers at once.
constexpr int32_t kGuardMs = 10000;

int Fail(const char* what) {
    std::fprintf(stderr, "qv_consumer: %s\n", what);
    return 1;
}

template <typename Facet>
Facet* Query(IKnown* object, const char* id) {
    IKnown* answer = nullptr;
    object->QueryInterface(id, &answer);
    return static_cast<Facet*>(answer);
}

template <typename Func>
Func Resolve(void* library, const char* name) {
    return reinterpret_cast<Func>(dlsym(library, name));
}

bool AwaitReady(IMessageService* channel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
    while (channel->GetStatus() != qv::STATUS_READY) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Everything between creating and destroying the channel; 0 on success.
int Exchange(IMessageService* channel, QVChannelInitFunc init) {
    CMiniCfgNode pub;
    pub.AddChild("AppInfo").Set("AppName", "consumer").Set("AppID", "1").Set("SvrName", "consumer").Set("SvrID", "1");
    CMiniCfgNode plugin;
    plugin.AddChild("args").Set("thread_num", "2");
    CMiniFactory factory;
    CMiniRouter router;
    CCountingPlugin business;

    auto* ioc = Query<IIoC>(channel, qv::ids::kIoC);
    auto* manager = Query<IManager>(channel, qv::ids::kManager);
    auto* biz = Query<IBizChannel>(channel, qv::ids::kBizChannel);
    if (ioc == nullptr || manager == nullptr || biz == nullptr) {
        return Fail("the channel lacks a facet");
    }
    ioc->SetConfig(qv::ids::kPublicConfig, &pub);
    ioc->SetConfig(qv::ids::kPluginConfig, &plugin);
    ioc->SetDependService(qv::ids::kMessageFactory, &factory);
    ioc->SetDependService(qv::ids::kRouter, &router);
    if (init(channel, nullptr) != 0) {
        return Fail("GetQVChannelInit failed");
    }
    manager->Notify(qv::kEventStart, 0, 0);
    int result = 0;
    const int32_t sendId = AwaitReady(channel) ? biz->RegisterBiz(&business) : 0;
    if (sendId == 0) {
        result = Fail("the channel did not become ready or refused the plug-in");
    } else if (biz->ASYSend(factory.NewMessage(), sendId) != 0 || !business.AwaitAnswers(1, kGuardMs)) {
        result = Fail("the asynchronous exchange failed");
    } else {
        bool sent = false;
        IEsbMessage* answer = biz->SYNSendRecvMsg(factory.NewMessage(), &sent, kGuardMs);
        if (answer == nullptr) {
            result = Fail("the synchronous exchange failed");
        } else {
            answer->Release();
        }
        biz->UnregisterBiz(sendId);
    }
    manager->Notify(qv::kEventStop, 0, 0);
    // Destroyed while the services it uses still exist.
    channel->Release();
    return result;
}

}  // namespace

int main() {
    void* library = dlopen(QV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return Fail(dlerror());
    }
    const auto info = Resolve<QVChannelInfoFunc>(library, "GetQVChannelInfo");
    const auto instance = Resolve<QVChannelInstanceFunc>(library, "GetQVChannelInstance");
    const auto init = Resolve<QVChannelInitFunc>(library, "GetQVChannelInit");
    PluginInfo descriptor{};
    if (info == nullptr || instance == nullptr || init == nullptr || info(0, &descriptor) == 0 ||
        descriptor.version != qv::kInterfaceVersion) {
        return Fail("the library is no qv channel of this interface version");
    }
    IMessageService* channel = instance();
    const int result = channel != nullptr ? Exchange(channel, init) : Fail("GetQVChannelInstance made no channel");
    dlclose(library);
    if (result == 0 && CMiniMessage::Live() != 0) {
        return Fail("messages left alive");
    }
    if (result == 0) {
        std::printf("qv_consumer: one asynchronous and one synchronous exchange through %s\n", QV_LIBRARY);
    }
    return result;
}
