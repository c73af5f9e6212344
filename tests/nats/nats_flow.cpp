/*
 * Brings up and takes down the pieces of a test over NATS: a server process, responders that share
 * one message factory, and a router the channel sends through. SetUp starts only the server, so a
 * test can still choose the settings of the rest. StartChannel has to run before SendAsync, which
 * passes on the id it got by registering the plug-in.
 */
#include "tests/nats/nats_flow.h"

#include <utility>

#include "container/answer_maker.h"
#include "container/routing_fields.h"

namespace qvtest {

container::CNatsLibrary& NatsLibrary() {
    static container::CNatsLibrary library;
    return library;
}

void NatsFlow::SetUp() {
    FlowChannel::SetUp();
    // The skip returns from this function only, so an overriding SetUp has to check IsSkipped()
    // before it goes on.
    if (container::CNatsServerProcess::Program().empty()) {
        GTEST_SKIP() << "no nats-server was found at configure time (Debian: nats-server; tools/setup.sh test)";
    }
    std::string error;
    ASSERT_TRUE(server.Start({}, error)) << error;
}

void NatsFlow::TearDown() {
    // Null when the test was skipped or never started a router.
    if (nats != nullptr) {
        nats->Close();
    }
    FlowChannel::TearDown();
    // The channel was given a raw pointer to the router, so the router is destroyed only after the
    // channel is down.
    nats.reset();
    responders.clear();
    EXPECT_EQ(responderFactory.Problems(), "") << "the responders' messages";
}

container::SNatsSettings NatsFlow::ConnectionTo(const std::string& urls) const {
    container::SNatsSettings settings;
    settings.urls = urls;
    settings.name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return settings;
}

container::CNatsResponder::SSettings NatsFlow::ResponderSettings(const std::string& urls) const {
    container::CNatsResponder::SSettings settings;
    settings.connection = ConnectionTo(urls);
    return settings;
}

container::CNatsResponder& NatsFlow::StartResponder(container::CNatsResponder::SSettings settings) {
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    responders.push_back(
        std::make_unique<container::CNatsResponder>(NatsLibrary(), responderFactory, std::move(settings)));
    std::string error;
    EXPECT_TRUE(responders.back()->Start(error)) << error;
    return *responders.back();
}

container::CNatsRouter::SSettings NatsFlow::RouterSettings(const std::string& urls) const {
    container::CNatsRouter::SSettings settings;
    settings.connection = ConnectionTo(urls);
    return settings;
}

void NatsFlow::StartChannel(container::CNatsRouter::SSettings settings) {
    nats = std::make_unique<container::CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(),
                                                    std::move(settings));
    std::string error;
    ASSERT_TRUE(nats->Start(error)) << error;
    StartReady(nats.get());
    testing::internal::CaptureStdout();  // the registration notice
    // The router answers the registration itself: its counts already include one accepted request
    // and one pushed answer before a test sends anything.
    pluginSendId = biz->RegisterBiz(&plugin);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(pluginSendId, 0);
}

bool NatsFlow::SendAsync() {
    IEsbMessage* request = NewMessage();
    // Zero means the channel took the request and now owns it.
    if (biz->ASYSend(request, pluginSendId) == 0) {
        return true;
    }
    request->Release();
    return false;
}

bool NatsFlow::ExchangeSync(int32_t timeoutMs, bool* sent, int32_t* status) {
    IEsbMessage* request = NewMessage();
    bool taken = false;
    IEsbMessage* answer = biz->SYNSendRecvMsg(request, &taken, timeoutMs);
    if (!taken) {
        request->Release();
    }
    if (sent != nullptr) {
        *sent = taken;
    }
    // Read before the null check and before the release, after which the answer must not be
    // touched.
    const int32_t answerStatus = container::CAnswerMaker::StatusOf(answer);
    if (status != nullptr) {
        *status = answerStatus;
    }
    if (answer == nullptr) {
        return false;
    }
    answer->Release();
    return answerStatus == container::kRouterStatusNone;
}

}  // namespace qvtest
