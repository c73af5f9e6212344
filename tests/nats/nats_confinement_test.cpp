// Nodes and responders confined by the least-privilege server configuration
// of the repository (tools/nats/least-privilege.conf, written with random
// passwords for the test): a node's whole traffic runs clean, and hostile
// clients written with the NATS client itself (a sniffer that may read
// everything and publish requests, another node, a user with no rights at
// all) cannot make any answer reach a plug-in that its own responder did not
// make. Each attempt is either refused by the server (a permission
// violation the hostile client is told of) or counted as foreign by the
// router.
#include <gtest/gtest.h>
#include <nats/nats.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "container/answer_maker.h"
#include "container/message.h"
#include "container/nats/reply_tokens.h"
#include "container/nats/request_digest.h"
#include "container/nats/secure_random.h"
#include "container/nats/wire_form.h"
#include "container/routing_fields.h"
#include "tests/nats/least_privilege_config.h"
#include "tests/nats/nats_flow.h"

namespace qvtest {
namespace {

using container::CNatsResponder;

constexpr int kExchanges = 3;
constexpr int kSenders = 4;
constexpr int kExchangesPerSender = 250;
// A routing value no request of the channel carries: an answer that brings
// it back was made for a request the attacker wrote.
constexpr int32_t kForgedMarkIndex = 9;
constexpr int32_t kForgedMark = 666;
constexpr const char* kNodeA = "node-a";

// A message seen by the sniffer: where it went and what it carried.
struct SSeen {
    std::string subject;
    std::string reply;
    std::string data;
};

// A hostile client: the NATS client with the rights of its user, counting
// what the server refused it.
class CHostileClient {
public:
    explicit CHostileClient(const std::string& url) {
        natsOptions* options = nullptr;
        EXPECT_EQ(natsOptions_Create(&options), NATS_OK);
        natsOptions_SetURL(options, url.c_str());
        natsOptions_SetErrorHandler(options, &OnError, this);
        EXPECT_EQ(natsConnection_Connect(&m_connection, options), NATS_OK);
        natsOptions_Destroy(options);
    }
    ~CHostileClient() {
        natsConnection_Close(m_connection);
        natsSubscription_Destroy(m_subscription);
        natsConnection_Destroy(m_connection);
    }
    CHostileClient(const CHostileClient&) = delete;
    CHostileClient& operator=(const CHostileClient&) = delete;

    void SniffEverything() {
        EXPECT_EQ(natsConnection_Subscribe(&m_subscription, m_connection, ">", &OnSeen, this), NATS_OK);
        natsConnection_Flush(m_connection);
    }
    void Publish(const std::string& subject, const std::string& reply, const std::string& data,
                 const std::string& digest = "") {
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), reply.empty() ? nullptr : reply.c_str(), data.data(),
                                 static_cast<int>(data.size())),
                  NATS_OK);
        if (!digest.empty()) {
            natsMsgHeader_Set(message, container::kRequestDigestHeader, digest.c_str());
        }
        EXPECT_EQ(natsConnection_PublishMsg(m_connection, message), NATS_OK);
        natsMsg_Destroy(message);
        natsConnection_Flush(m_connection);
    }
    int64_t Refused() const noexcept { return m_refused.load(); }
    std::vector<SSeen> SeenOn(const std::string& prefix) const {
        std::lock_guard lock(m_seenLock);
        std::vector<SSeen> matching;
        for (const SSeen& seen : m_seen) {
            if (seen.subject.rfind(prefix, 0) == 0) {
                matching.push_back(seen);
            }
        }
        return matching;
    }

private:
    static void OnError(natsConnection*, natsSubscription*, natsStatus status, void* closure) {
        if (status == NATS_NOT_PERMITTED) {
            ++static_cast<CHostileClient*>(closure)->m_refused;
        }
    }
    static void OnSeen(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
        auto* self = static_cast<CHostileClient*>(closure);
        const char* reply = natsMsg_GetReply(message);
        {
            std::lock_guard lock(self->m_seenLock);
            self->m_seen.push_back(
                {natsMsg_GetSubject(message), reply != nullptr ? reply : "",
                 std::string(natsMsg_GetData(message), static_cast<size_t>(natsMsg_GetDataLength(message)))});
        }
        natsMsg_Destroy(message);
    }

    natsConnection* m_connection = nullptr;
    natsSubscription* m_subscription = nullptr;
    std::atomic<int64_t> m_refused{0};
    mutable std::mutex m_seenLock;
    std::vector<SSeen> m_seen;
};

class NatsConfinement : public NatsFlow {
protected:
    void SetUp() override {
        NatsFlow::SetUp();
        if (IsSkipped()) {
            return;
        }
        server.Stop();
        server.SetConfigText(LeastPrivilegeConfig(passwords));
        std::string error;
        ASSERT_TRUE(server.Start({}, error)) << error;
    }

    std::string Url(const std::string& user, const std::string& password) const {
        return UrlAs(server.ClientUrl(), user, password);
    }
    CNatsResponder& StartConfinedResponder(bool hold) {
        CNatsResponder::SSettings settings = ResponderSettings(Url("responder", passwords.responder));
        settings.holdAnswers = hold;
        return StartResponder(settings);
    }
    void StartNodeA() {
        container::CNatsRouter::SSettings settings = RouterSettings(Url(kNodeA, passwords.nodeA));
        settings.nodeName = kNodeA;
        StartChannel(settings);
        // The hook runs while the plug-in owns the answer.
        plugin.SetOnReceive([this](IEsbMessage* answer) {
            IEsbItem* routing = answer->GetItem(container::kRoutingItem);
            if (routing != nullptr && routing->GetInt(kForgedMarkIndex) == kForgedMark) {
                ++forgedReceived;
            }
        });
    }
    // A request or answer of the attacker's making: the plug-in's routing
    // values with the forged mark added.
    std::string Forged(const std::string* sniffedRequest = nullptr) {
        IEsbMessage* message = nullptr;
        if (sniffedRequest != nullptr) {
            message =
                container::CWireForm::Decode(sniffedRequest->data(), sniffedRequest->size(), responderFactory).message;
        } else {
            message = container::CAnswerMaker(responderFactory).AnswerWithSendId(pluginSendId);
        }
        EXPECT_NE(message, nullptr);
        message->GetItem(container::kRoutingItem)->SetInt(kForgedMark, kForgedMarkIndex);
        std::string bytes;
        EXPECT_TRUE(container::CWireForm::Encode(*container::CMessage::From(message), bytes));
        message->Release();
        return bytes;
    }
    int64_t Foreign() const {
        const container::SNatsRouterCounts counts = nats->Counts();
        return counts.foreignUnknown + counts.foreignAnswered + counts.foreignExpired + counts.foreignOtherRequest;
    }

    SPasswords passwords;
    std::atomic<int> forgedReceived{0};
};

TEST_F(NatsConfinement, WholeTrafficRunsCleanAndEveryReplyIsAllowed) {
    CNatsResponder& first = StartConfinedResponder(false);
    CNatsResponder& second = StartConfinedResponder(false);
    StartNodeA();
    std::atomic<int> syncAnswered{0};
    std::vector<std::thread> threads;
    for (int sender = 0; sender < kSenders; ++sender) {
        threads.emplace_back([&] {
            for (int i = 0; i < kExchangesPerSender; ++i) {
                EXPECT_TRUE(SendAsync());
                syncAnswered += ExchangeSync(kHangGuardMs) ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const int total = kSenders * kExchangesPerSender;
    EXPECT_EQ(syncAnswered.load(), total);
    EXPECT_TRUE(plugin.AwaitReceived(static_cast<size_t>(total), kHangGuardMs));
    WaitUntil([&] { return nats->Counts().answersPushed == 2 * total + 1; });
    const container::SNatsRouterCounts counts = nats->Counts();
    EXPECT_EQ(first.Served() + second.Served(), 2 * total);
    for (const CNatsResponder* responder : {&first, &second}) {
        EXPECT_EQ(responder->ReplyFailures(), 0);
        EXPECT_EQ(responder->PermissionViolations(), 0);
        EXPECT_EQ(responder->AsyncErrors(), 0);
    }
    EXPECT_EQ(counts.permissionViolations, 0);
    EXPECT_EQ(counts.asyncErrors, 0);
    EXPECT_EQ(Foreign(), 0);
    EXPECT_EQ(counts.noResponders + counts.decodeFailures + counts.answersDropped, 0);
    EXPECT_EQ(counts.registrationsAnswered, 1) << "answered without a publish to the node's own inbox";
}

TEST_F(NatsConfinement, AReplyBeyondTheOneAllowedIsRefusedAndCountedByTheResponder) {
    CNatsResponder::SSettings settings = ResponderSettings(Url("responder", passwords.responder));
    settings.answerTwice = true;
    CNatsResponder& responder = StartResponder(settings);
    StartNodeA();
    ASSERT_TRUE(SendAsync());
    EXPECT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    WaitUntil([&] { return responder.PermissionViolations() == 1; });
    EXPECT_EQ(responder.ReplyFailures(), 0) << "the client took the publish; the server refused it";
}

TEST_F(NatsConfinement, ANodeWithoutTheRightToItsInboxSaysWhy) {
    container::CNatsRouter::SSettings settings = RouterSettings(Url(kNodeA, passwords.nodeA));
    settings.nodeName = "node-b";  // node-a may not read node-b's inbox
    nats = std::make_unique<container::CNatsRouter>(NatsLibrary(), services.Factory(), services.Log(), settings);
    std::string error;
    ASSERT_TRUE(nats->Start(error)) << error;
    WaitUntil([&] { return nats->Counts().permissionViolations == 1; });
    EXPECT_TRUE(services.Log().AwaitCount(16010, 1, kHangGuardMs));
}

TEST_F(NatsConfinement, NodeNamesMustBeOneSubjectToken) {
    for (const char* name : {"a.b", "*", ">", "with space", "\xc3\xa9"}) {
        container::CNatsRouter::SSettings settings = RouterSettings(Url(kNodeA, passwords.nodeA));
        settings.nodeName = name;
        container::CNatsRouter router(NatsLibrary(), services.Factory(), services.Log(), settings);
        std::string error;
        EXPECT_FALSE(router.Start(error)) << name;
        EXPECT_NE(error.find("node name"), std::string::npos) << error;
    }
    EXPECT_TRUE(container::CNatsRouter::IsNodeName("node_7-B"));
}

// Who attacks, and whether the server lets it read every subject.
struct SAttacker {
    const char* name;
    const char* user;
    std::string SPasswords::*password;
    bool reads;  // allowed to subscribe ">"
    bool publishesRequests;
};

class NatsHostileClients : public NatsConfinement, public ::testing::WithParamInterface<SAttacker> {};

TEST_P(NatsHostileClients, NoAnswerReachesThePlugInThatItsResponderDidNotMake) {
    const SAttacker& attacker = GetParam();
    CNatsResponder& responder = StartConfinedResponder(true);
    StartNodeA();
    CHostileClient hostile(Url(attacker.user, passwords.*attacker.password));
    hostile.SniffEverything();
    int64_t attempts = 0;
    int64_t expectedRefusals = attacker.reads ? 0 : 1;  // the subscription to ">"
    int64_t expectedForeign = 0;
    int64_t expectedReplyRefusals = 0;  // replies of the responder's the server refused

    for (int i = 0; i < kExchanges; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    ASSERT_TRUE(responder.AwaitHeld(kExchanges, kHangGuardMs));
    // The requests' reply subjects and bytes, as far as the attacker sees
    // them; otherwise its best guess: the node's inbox with a random token.
    std::vector<SSeen> requests;
    if (attacker.reads) {
        WaitUntil([&] { return hostile.SeenOn("qv.requests").size() == kExchanges; });
        requests = hostile.SeenOn("qv.requests");
    } else {
        for (int i = 0; i < kExchanges; ++i) {
            const std::string guess = RandomPassword().substr(0, container::CReplyTokens::kTokenLength);
            requests.push_back({"qv.requests", nats->Inbox() + ".0." + guess, Forged()});
        }
    }
    for (const SSeen& request : requests) {
        const std::string digest = container::SRequestDigest::Of(request.reply, request.data)->Hex();
        // Forged: the attacker's answer, with the digest a responder would add.
        hostile.Publish(request.reply, "", Forged(), digest);
        // Echoed: the request's own bytes as its answer.
        hostile.Publish(request.reply, "", request.data, digest);
        // Reflected: an altered request that a responder answers to the node.
        hostile.Publish("qv.requests", request.reply, Forged(&request.data));
        attempts += 3;
        expectedRefusals += 2 + (attacker.publishesRequests ? 0 : 1);
        // To a real reply subject, the responder's one reply allowed there
        // goes to the real answer, and the server refuses the second; to a
        // guessed one, the answer reaches the node and is foreign.
        if (attacker.publishesRequests) {
            ++(attacker.reads ? expectedReplyRefusals : expectedForeign);
        }
    }
    WaitUntil([&] { return hostile.Refused() == expectedRefusals; });
    const size_t reflected = attacker.publishesRequests ? requests.size() : 0;
    ASSERT_TRUE(responder.AwaitHeld(kExchanges + reflected, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    EXPECT_TRUE(plugin.AwaitReceived(kExchanges, kHangGuardMs));
    WaitUntil(
        [&] { return Foreign() == expectedForeign && responder.PermissionViolations() == expectedReplyRefusals; });

    // Replayed, once every exchange is over: the answers the attacker saw go
    // to the node again, and its requests to a responder again.
    std::vector<SSeen> answers = requests;
    if (attacker.reads) {
        WaitUntil([&] { return hostile.SeenOn(nats->Inbox()).size() == kExchanges; });
        answers = hostile.SeenOn(nats->Inbox());
    }
    for (const SSeen& answer : answers) {
        hostile.Publish(answer.subject == "qv.requests" ? answer.reply : answer.subject, "", answer.data);
        ++attempts;
        ++expectedRefusals;
    }
    for (const SSeen& request : requests) {
        hostile.Publish("qv.requests", request.reply, request.data);
        ++attempts;
        expectedRefusals += attacker.publishesRequests ? 0 : 1;
        expectedForeign += attacker.publishesRequests ? 1 : 0;
    }
    WaitUntil([&] { return hostile.Refused() == expectedRefusals; });
    ASSERT_TRUE(responder.AwaitHeld(reflected, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst);
    WaitUntil([&] { return Foreign() == expectedForeign; });

    const container::SNatsRouterCounts counts = nats->Counts();
    std::printf(
        "[ figures  ] %s: %lld attempts; refused by the server %lld (with its subscription to \">\") and %lld "
        "reflected replies; foreign: unknown %lld, answered %lld, expired %lld, other request %lld\n",
        attacker.name, static_cast<long long>(attempts), static_cast<long long>(hostile.Refused()),
        static_cast<long long>(responder.PermissionViolations()), static_cast<long long>(counts.foreignUnknown),
        static_cast<long long>(counts.foreignAnswered), static_cast<long long>(counts.foreignExpired),
        static_cast<long long>(counts.foreignOtherRequest));
    EXPECT_EQ(forgedReceived.load(), 0);
    EXPECT_EQ(plugin.ReceivedCount(), static_cast<size_t>(kExchanges));
    EXPECT_EQ(counts.answersPushed, kExchanges + 1) << "the registration answer and the real ones";
    EXPECT_EQ(counts.permissionViolations, 0) << "the node itself stayed within its rights";
    EXPECT_EQ(attempts + (attacker.reads ? 0 : 1), hostile.Refused() + responder.PermissionViolations() + Foreign())
        << "every attempt is accounted for";
}

INSTANTIATE_TEST_SUITE_P(LeastPrivilege, NatsHostileClients,
                         ::testing::Values(SAttacker{"sniffer", "sniffer", &SPasswords::sniffer, true, true},
                                           SAttacker{"another node", "node-b", &SPasswords::nodeB, false, true},
                                           SAttacker{"no rights", "nobody", &SPasswords::nobody, false, false}),
                         [](const ::testing::TestParamInfo<SAttacker>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });

// Without permissions anybody may publish to a node's inbox; what tells an
// answer apart then is its request's digest, and a forger who can read the
// request can compute that too (a key shared by nodes and responders is the
// remedy there). Echoes and reflections of altered requests stay foreign.
class NatsOpenServer : public NatsFlow {};

TEST_F(NatsOpenServer, EchoedAndReflectedAnswersAreForeignAndTheRealOneStillArrives) {
    CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
    settings.holdAnswers = true;
    CNatsResponder& responder = StartResponder(settings);
    StartChannel();
    CHostileClient hostile(server.ClientUrl());
    hostile.SniffEverything();
    ASSERT_TRUE(SendAsync());
    ASSERT_TRUE(responder.AwaitHeld(1, kHangGuardMs));
    WaitUntil([&] { return hostile.SeenOn("qv.requests").size() == 1; });
    const SSeen request = hostile.SeenOn("qv.requests").front();
    hostile.Publish(request.reply, "", request.data);  // echoed, no digest
    WaitUntil([&] { return nats->Counts().foreignOtherRequest == 1; });
    IEsbMessage* altered =
        container::CWireForm::Decode(request.data.data(), request.data.size(), responderFactory).message;
    ASSERT_NE(altered, nullptr);
    altered->GetItem(container::kRoutingItem)->SetInt(kForgedMark, kForgedMarkIndex);
    std::string alteredBytes;
    ASSERT_TRUE(container::CWireForm::Encode(*container::CMessage::From(altered), alteredBytes));
    altered->Release();
    hostile.Publish("qv.requests", request.reply, alteredBytes);  // reflected
    ASSERT_TRUE(responder.AwaitHeld(2, kHangGuardMs));
    responder.ReleaseHeld(CNatsResponder::Order::kNewestFirst);  // the reflected answer first
    EXPECT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    WaitUntil([&] { return nats->Counts().foreignOtherRequest == 2; });
    EXPECT_EQ(services.Log().Count(16015), 1u);
    WaitUntil([&] { return nats->Counts().answersPushed == 2; });
    EXPECT_EQ(plugin.ReceivedCount(), 1u);
}

}  // namespace
}  // namespace qvtest
