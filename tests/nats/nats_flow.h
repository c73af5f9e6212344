// Test fixture for the channel over NATS: a nats-server of the test's own,
// in-test responders with a factory (and ledger) of their own, a CNatsRouter
// and the loaded channel with a recording plug-in. Skips when the build found
// no nats-server. TearDown closes the router before the channel goes and
// proves that neither side leaked a message or released one twice.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/nats/nats_library.h"
#include "container/nats/nats_responder.h"
#include "container/nats/nats_router.h"
#include "container/nats/nats_server_process.h"
#include "tests/support/flow_channel.h"

namespace qvtest {

// The client library, opened once for the test program as a container would.
container::CNatsLibrary& NatsLibrary();

class NatsFlow : public FlowChannel {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings that reach `urls` with this test's name on the connection.
    container::SNatsSettings ConnectionTo(const std::string& urls) const;
    container::CNatsResponder& StartResponder(container::CNatsResponder::SSettings settings);
    container::CNatsResponder& StartResponder() { return StartResponder(ResponderSettings(server.ClientUrl())); }
    container::CNatsResponder::SSettings ResponderSettings(const std::string& urls) const;
    // Starts the router on `urls` (the server's by default), then the
    // channel through it, and registers the plug-in.
    void StartChannel(container::CNatsRouter::SSettings settings);
    void StartChannel() { StartChannel(RouterSettings(server.ClientUrl())); }
    container::CNatsRouter::SSettings RouterSettings(const std::string& urls) const;

    // Sends one asynchronous request for the plug-in; true when accepted
    // (a refused one is released here).
    bool SendAsync();
    // One synchronous exchange: true when a responder's answer (released
    // here) came back. A status answer of the router answers false, with
    // its status in `status` (kRouterStatusNone otherwise).
    bool ExchangeSync(int32_t timeoutMs, bool* sent = nullptr, int32_t* status = nullptr);

    container::CNatsServerProcess server;
    container::CMessageFactory responderFactory;
    std::vector<std::unique_ptr<container::CNatsResponder>> responders;
    std::unique_ptr<container::CNatsRouter> nats;
    container::CRecordingPlugin plugin{"biz1"};
    int32_t pluginSendId = 0;
};

}  // namespace qvtest
