// qvdemo: hosts the channel plug-in the way a service container does, on
// the reference container, and tells each step on standard output.
//
//   qvdemo [library-path]     (default: the library built beside it)
#include <cstdio>
#include <cstring>
#include <string>

#include <chrono>
#include <thread>

#include "container/channel_library.h"
#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "container/router.h"
#include "host/ids.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitChannelFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExchanges = 1000;
constexpr int32_t kSyncTimeoutMs = 5000;
constexpr auto kReadyGuard = std::chrono::seconds(10);

bool WaitForReady(IMessageService* channel) {
    const auto deadline = std::chrono::steady_clock::now() + kReadyGuard;
    while (channel->GetStatus() != 7) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <typename Facet>
Facet* Query(IKnown* object, const char* id) {
    IKnown* answer = nullptr;
    object->QueryInterface(id, &answer);
    return static_cast<Facet*>(answer);
}

void PrintDescriptor(const container::CChannelLibrary& library) {
    PluginInfo info{};
    library.GetInfo()(0, &info);
    std::printf("descriptor: service \"%s\", interface version %d, built %s\n", info.serviceId, info.version,
                info.buildTime);
    std::printf("dependencies:");
    for (const char* id = library.GetDependSvr()(nullptr); *id != '\0'; id += std::strlen(id) + 1) {
        std::printf(" %s", id);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::fprintf(argc > 2 ? stderr : stdout, "usage: %s [library-path]\n", argv[0]);
        return argc > 2 ? kExitUsage : kExitOk;
    }
    const std::string path = argc == 2 ? argv[1] : QV_DEFAULT_LIBRARY;

    container::CChannelLibrary library;
    if (!library.Open(path)) {
        std::fprintf(stderr, "qvdemo: %s\n", library.Error().c_str());
        return kExitChannelFailed;
    }
    std::printf("loaded %s\n", library.Path().c_str());
    PrintDescriptor(library);

    container::CContainerServices services;
    services.Args().SetAttr("thread_num", "4");
    services.Args().SetAttr("max_capacity", "256");
    services.Log().SetEcho(stderr);

    IMessageService* channel = library.GetInstance()();
    if (channel == nullptr) {
        std::fprintf(stderr, "qvdemo: GetQVChannelInstance made no channel\n");
        return kExitChannelFailed;
    }
    std::printf("created channel \"%s\", status %d\n", channel->GetName(), channel->GetStatus());

    IIoC* ioc = Query<IIoC>(channel, qv::ids::kIoC);
    ioc->SetConfig(qv::ids::kPublicConfig, &services.Pub());
    ioc->SetConfig(qv::ids::kPluginConfig, &services.Plugin());
    ioc->SetDependService(qv::ids::kLogService, &services.Log());
    ioc->SetDependService(qv::ids::kMessageFactory, &services.Factory());
    ioc->SetDependService(qv::ids::kFilterLog, &services.TraceLog());
    std::printf("injected configuration (thread_num 4, max_capacity 256) and services\n");

    container::CRouter router(services.Factory());
    ioc->SetDependService(qv::ids::kRouter, &router);

    const int32_t init = library.GetInit()(channel, nullptr);
    std::printf("initialised: result %d, %lld worker queues\n", init,
                static_cast<long long>(services.Factory().QueuesCreated()));
    if (init != 0) {
        channel->Release();
        return kExitChannelFailed;
    }

    IManager* manager = Query<IManager>(channel, qv::ids::kManager);
    manager->Notify(1, 0, 0);
    std::printf("started: status %d\n", channel->GetStatus());
    if (!WaitForReady(channel)) {
        std::fprintf(stderr, "qvdemo: the router never answered the registration\n");
        channel->Release();
        return kExitChannelFailed;
    }
    std::printf("ready: status %d\n", channel->GetStatus());

    IBizChannel* biz = Query<IBizChannel>(channel, qv::ids::kBizChannel);
    container::CRecordingPlugin orders("orders");
    container::CRecordingPlugin billing("billing");
    const int32_t ordersId = biz->RegisterBiz(&orders);
    const int32_t billingId = biz->RegisterBiz(&billing);

    const auto begin = std::chrono::steady_clock::now();
    int asyncSent = 0;
    for (int i = 0; i < kExchanges; ++i) {
        asyncSent += biz->ASYSend(services.Factory().NewMessage(), i % 2 == 0 ? ordersId : billingId) == 0 ? 1 : 0;
    }
    int syncAnswered = 0;
    for (int i = 0; i < kExchanges; ++i) {
        bool sent = false;
        if (IEsbMessage* answer = biz->SYNSendRecvMsg(services.Factory().NewMessage(), &sent, kSyncTimeoutMs)) {
            answer->Release();
            ++syncAnswered;
        }
    }
    orders.AwaitReceived(kExchanges / 2, kSyncTimeoutMs);
    billing.AwaitReceived(kExchanges / 2, kSyncTimeoutMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%d asynchronous sends: %zu answers to orders, %zu to billing\n", asyncSent, orders.ReceivedCount(),
                billing.ReceivedCount());
    std::printf("%d synchronous sends: %d answered, in %.3f s for both batches\n", kExchanges, syncAnswered, seconds);

    biz->UnregisterBiz(ordersId);
    biz->UnregisterBiz(billingId);
    manager->Notify(2, 0, 0);
    std::printf("stopped: status %d\n", channel->GetStatus());
    router.AwaitIdle(kSyncTimeoutMs);

    channel->Release();
    std::printf("destroyed: %lld queues handed back, %lld messages alive\n",
                static_cast<long long>(services.Factory().QueuesFreed()),
                static_cast<long long>(services.Ledger().Live()));
    const bool complete = orders.ReceivedCount() + billing.ReceivedCount() == static_cast<size_t>(kExchanges) &&
                          syncAnswered == kExchanges;
    return complete ? kExitOk : kExitChannelFailed;
}
