// Test fixture: a channel made by the plug-in library loaded by path, as a
// container loads it, with the reference container's services beside it.
// Every test ends by checking that no message leaked or was released twice.
#pragma once

#include <gtest/gtest.h>

#include "container/channel_library.h"
#include "container/container_services.h"
#include "host/channel_interfaces.h"
#include "host/ids.h"

namespace qvtest {

// The library built beside the tests, opened once per test program.
container::CChannelLibrary& PluginLibrary();

class LoadedChannel : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Injects both configuration nodes and every service the container has.
    void InjectAll();
    // Runs GetQVChannelInit on the channel.
    int32_t Init();
    // Destroys the channel now (Release), as TearDown would.
    void Destroy();
    // Makes a new channel and finds its facets, as SetUp does.
    void CreateChannel();

    template <typename Facet>
    Facet* Query(IKnown* object, const char* id) {
        IKnown* answer = nullptr;
        object->QueryInterface(id, &answer);
        return static_cast<Facet*>(answer);
    }

    container::CContainerServices services;
    IMessageService* channel = nullptr;
    IIoC* ioc = nullptr;
    IManager* manager = nullptr;
    IBizChannel* biz = nullptr;
};

}  // namespace qvtest
