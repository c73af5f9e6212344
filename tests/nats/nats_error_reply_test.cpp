// The error reply: a request a responder cannot read gets a reply a
// requester in any language can see (headers naming the error and the
// layout), and a router that receives one counts it and pushes nothing.
#include <gtest/gtest.h>

#include <string>

#include "container/message.h"
#include "container/routing_fields.h"
#include "container/nats/nats_error_reply.h"
#include "container/nats/wire_form.h"
#include "tests/nats/nats_flow.h"
#include "tests/support/contract.h"

namespace qvtest {
namespace {

using container::CNatsErrorReply;
using container::CNatsResponder;
using container::CWireForm;
using namespace std::string_literals;

// A plain client of the test's own, as a requester written elsewhere would be.
class CPlainClient {
public:
    explicit CPlainClient(const std::string& url) {
        NatsLibrary();
        EXPECT_EQ(natsConnection_ConnectTo(&m_connection, url.c_str()), NATS_OK);
    }
    ~CPlainClient() { natsConnection_Destroy(m_connection); }
    CPlainClient(const CPlainClient&) = delete;
    CPlainClient& operator=(const CPlainClient&) = delete;

    // The reply to `payload` on the request subject; null when none came.
    natsMsg* Request(const std::string& payload) {
        natsMsg* reply = nullptr;
        natsConnection_Request(&reply, m_connection, "qv.requests", payload.data(), static_cast<int>(payload.size()),
                               kHangGuardMs);
        return reply;
    }

private:
    natsConnection* m_connection = nullptr;
};

const char* HeaderOf(natsMsg* reply, const char* name) {
    const char* value = nullptr;
    return natsMsgHeader_Get(reply, name, &value) == NATS_OK ? value : nullptr;
}

class NatsErrorReply : public NatsFlow {};

TEST_F(NatsErrorReply, ARequestTheResponderCannotReadGetsAReplyNamingWhy) {
    CNatsResponder& responder = StartResponder();
    CPlainClient client(server.ClientUrl());
    container::CMessage& request = *container::CMessage::From(NewMessage());
    request.Item(100).SetInt(42, 3);
    std::string valid;
    ASSERT_TRUE(CWireForm::Encode(request, valid));
    request.Release();
    const struct {
        const char* name;
        std::string payload;
        const char* error;  // null: an answer
    } kCases[] = {
        {"a request", valid, nullptr},
        {"empty", "", "truncated"},
        {"cut short", valid.substr(0, valid.size() - 1), "truncated"},
        {"not MessagePack", "not a message at all", "malformed"},
        {"a later layout", "\x93\x02\x90\x90"s, "malformed"},
        {"a tag out of range", "\x93\x01\x91\x92\xcd\x01\x00\x90\x90"s, "out-of-range"},
        {"over the decoder's limit", std::string(CWireForm::kMaxPayload + 1, '\x90'), "too-large"},
    };
    int64_t errors = 0;
    for (const auto& c : kCases) {
        natsMsg* reply = client.Request(c.payload);
        ASSERT_NE(reply, nullptr) << c.name << ": no reply at all";
        const char* error = HeaderOf(reply, CNatsErrorReply::kErrorHeader);
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr) << c.name;
            EXPECT_GT(natsMsg_GetDataLength(reply), 0) << c.name;
        } else {
            ++errors;
            EXPECT_STREQ(error, c.error) << c.name;
            EXPECT_STREQ(HeaderOf(reply, CNatsErrorReply::kLayoutHeader), "1") << c.name;
            EXPECT_EQ(natsMsg_GetDataLength(reply), 0) << c.name;
        }
        natsMsg_Destroy(reply);
    }
    EXPECT_EQ(responder.Undecodable(), errors);
    EXPECT_EQ(responder.Served(), 1);
    EXPECT_EQ(responder.ReplyFailures(), 0);
}

// A responder that cannot make messages answers the router's requests with
// error replies, counted and logged once; only the synchronous sender gets
// something, the router's status answer, at once instead of at its
// (hang-guard long) time-out. Once the responder recovers, answers flow.
TEST_F(NatsErrorReply, TheRouterCountsErrorRepliesAndAnswersOnlyTheSyncSender) {
    CNatsResponder& responder = StartResponder();
    StartChannel();
    responderFactory.SetNewMessageFault({.failAtCall = 1, .persistent = true});
    bool sent = false;
    int32_t status = container::kRouterStatusNone;
    EXPECT_FALSE(ExchangeSync(kHangGuardMs, &sent, &status));
    EXPECT_TRUE(sent);
    EXPECT_EQ(status, container::kRouterStatusErrorReply);
    ASSERT_TRUE(SendAsync());
    WaitUntil([&] { return nats->Counts().errorReplies == 2; });
    EXPECT_EQ(responder.Undecodable(), 2);
    EXPECT_EQ(nats->Counts().answersPushed, 2) << "the registration answer and the status answer";
    EXPECT_EQ(nats->Counts().statusAnswers, 1);
    EXPECT_EQ(nats->Counts().decodeFailures, 0);
    EXPECT_TRUE(services.Log().AwaitCount(16020, 1, kHangGuardMs));
    EXPECT_EQ(services.Log().Count(16020), 1u) << "the first of a kind is logged";
    EXPECT_EQ(services.Log().Count(kLogSyncTimeout), 0u);
    EXPECT_EQ(plugin.ReceivedCount(), 0u);

    responderFactory.SetNewMessageFault({});
    EXPECT_TRUE(ExchangeSync(kHangGuardMs));
}

}  // namespace
}  // namespace qvtest
