// qvdemo: hosts the channel plug-in the way a service container does, on
// the reference container, and tells each step on standard output.
//
//   qvdemo [library-path]     (default: the library built beside it)
#include <cstdio>
#include <cstring>
#include <string>

#include "container/channel_library.h"
#include "container/container_services.h"
#include "host/ids.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitChannelFailed = 1;
constexpr int kExitUsage = 2;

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

    const int32_t init = library.GetInit()(channel, nullptr);
    std::printf("initialised: result %d, %lld worker queues\n", init,
                static_cast<long long>(services.Factory().QueuesCreated()));
    std::printf("name \"%s\", status %d\n", channel->GetName(), channel->GetStatus());

    channel->Release();
    std::printf("destroyed: %lld queues handed back, %lld messages alive\n",
                static_cast<long long>(services.Factory().QueuesFreed()),
                static_cast<long long>(services.Ledger().Live()));
    return init == 0 ? kExitOk : kExitChannelFailed;
}
