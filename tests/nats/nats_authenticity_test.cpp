// Requests and answers carrying an authentication code under a deployment
// key, against a client the server lets do anything (subscribe ">", publish
// anywhere): nothing it forges, echoes, reflects or replays with a wrong code
// reaches the plug-in, and every attempt is counted by the side that dropped
// it. Nodes whose keys disagree serve nothing, and the counts tell why.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "container/answer_maker.h"
#include "container/message.h"
#include "container/nats/message_authenticator.h"
#include "container/nats/wire_form.h"
#include "tests/nats/nats_flow.h"
#include "tests/support/temp_folder.h"

namespace qvtest {
namespace {

using container::CMessageAuthenticator;
using container::CNatsResponder;
using Direction = CMessageAuthenticator::Direction;

constexpr int32_t kMissingCode = 16021;  // logged for an answer without a code
constexpr int32_t kWrongCode = 16022;    // and for one with a wrong code
const std::string kKeyA = "5f0c2e9b1d7a4c3e8b6f0a2d4e6c8b0a1c3e5f7a9b0d2c4e6f8a0b2c4d6e8f0a";
const std::string kKeyB = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

std::vector<unsigned char> BytesOf(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A client with every permission: it sees every message on the server and
// publishes whatever it likes, with or without a code header.
class CHostileClient {
public:
    struct SSeen {
        std::string subject;
        std::string reply;
        std::string payload;
        std::string mac;  // "" when the message had none
    };

    explicit CHostileClient(const std::string& url) {
        NatsLibrary();
        EXPECT_EQ(natsConnection_ConnectTo(&m_connection, url.c_str()), NATS_OK);
        EXPECT_EQ(natsConnection_Subscribe(&m_everything, m_connection, ">", &OnMessage, this), NATS_OK);
        EXPECT_EQ(natsConnection_Flush(m_connection), NATS_OK);
    }
    ~CHostileClient() {
        natsSubscription_Unsubscribe(m_everything);
        natsConnection_Close(m_connection);
        natsSubscription_Destroy(m_everything);
        natsConnection_Destroy(m_connection);
    }
    CHostileClient(const CHostileClient&) = delete;
    CHostileClient& operator=(const CHostileClient&) = delete;

    // Waits for at least `count` messages that `matches`; a copy of them.
    template <typename Matches>
    std::vector<SSeen> AwaitSeen(Matches matches, size_t count) {
        std::unique_lock lock(m_lock);
        std::vector<SSeen> matching;
        m_changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] {
            matching.clear();
            for (const SSeen& seen : m_seen) {
                if (matches(seen)) {
                    matching.push_back(seen);
                }
            }
            return matching.size() >= count;
        });
        return matching;
    }

    // Publishes and flushes; `mac` null: no header.
    void Publish(const std::string& subject, const std::string& reply, const std::string& payload, const char* mac) {
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, subject.c_str(), reply.empty() ? nullptr : reply.c_str(), payload.data(),
                                 static_cast<int>(payload.size())),
                  NATS_OK);
        if (mac != nullptr) {
            EXPECT_EQ(natsMsgHeader_Set(message, CMessageAuthenticator::kHeader, mac), NATS_OK);
        }
        EXPECT_EQ(natsConnection_PublishMsg(m_connection, message), NATS_OK);
        natsMsg_Destroy(message);
        EXPECT_EQ(natsConnection_Flush(m_connection), NATS_OK);
    }

private:
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure) {
        auto* self = static_cast<CHostileClient*>(closure);
        SSeen seen{natsMsg_GetSubject(message), natsMsg_GetReply(message) ? natsMsg_GetReply(message) : "",
                   std::string(natsMsg_GetData(message), static_cast<size_t>(natsMsg_GetDataLength(message))), ""};
        const char* mac = nullptr;
        if (natsMsgHeader_Get(message, CMessageAuthenticator::kHeader, &mac) == NATS_OK && mac != nullptr) {
            seen.mac = mac;
        }
        natsMsg_Destroy(message);
        std::lock_guard lock(self->m_lock);
        self->m_seen.push_back(std::move(seen));
        self->m_changed.notify_all();
    }

    natsConnection* m_connection = nullptr;
    natsSubscription* m_everything = nullptr;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SSeen> m_seen;
};

class NatsAuthenticity : public NatsFlow {
protected:
    CNatsResponder::SSettings KeyedResponder(const std::string& keyFile) const {
        CNatsResponder::SSettings settings = ResponderSettings(server.ClientUrl());
        settings.keyFile = keyFile;
        return settings;
    }
    container::CNatsRouter::SSettings KeyedRouter(const std::string& keyFile) const {
        container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
        settings.keyFile = keyFile;
        return settings;
    }
    // A well-formed answer to a sniffed request, as a responder would make
    // it: only its code can give it away.
    std::string ForgedAnswerTo(const std::string& request) {
        const container::CWireForm::SDecoded decoded =
            container::CWireForm::Decode(request.data(), request.size(), responderFactory);
        EXPECT_NE(decoded.message, nullptr);
        container::CAnswerMaker maker(responderFactory);
        IEsbMessage* answer = maker.AnswerTo(decoded.message);
        decoded.message->Release();
        std::string payload;
        EXPECT_TRUE(container::CWireForm::Encode(*container::CMessage::From(answer), payload));
        answer->Release();
        return payload;
    }

    CTempFolder folder;
};

TEST_F(NatsAuthenticity, ForgedEchoedReflectedAndMisReplayedAnswersNeverReachThePlugin) {
    const std::string keyFile = folder.Write("key", kKeyA + "\n");
    const CMessageAuthenticator attackersOwnKey({BytesOf(kKeyB)});
    CHostileClient hostile(server.ClientUrl());
    CNatsResponder::SSettings responderSettings = KeyedResponder(keyFile);
    responderSettings.holdAnswers = true;  // silent while the forgeries race
    CNatsResponder& responder = StartResponder(responderSettings);
    StartChannel(KeyedRouter(keyFile));

    constexpr size_t kAsync = 20;
    for (size_t i = 0; i < kAsync; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    bool syncAnswered = false;
    std::thread sync([&] { syncAnswered = ExchangeSync(kHangGuardMs); });
    constexpr size_t kRequests = kAsync + 1;
    ASSERT_TRUE(responder.AwaitHeld(kRequests, kHangGuardMs));
    const std::vector<CHostileClient::SSeen> requests =
        hostile.AwaitSeen([](const CHostileClient::SSeen& seen) { return seen.subject == "qv.requests"; }, kRequests);
    ASSERT_EQ(requests.size(), kRequests);

    int64_t missing = 0;
    int64_t wrong = 0;
    for (const CHostileClient::SSeen& request : requests) {
        ASSERT_FALSE(request.mac.empty()) << "the router signs every request";
        const std::string forged = ForgedAnswerTo(request.payload);
        CMessageAuthenticator::MacText ownMac{};
        ASSERT_TRUE(attackersOwnKey.Sign(Direction::kAnswer, request.reply, forged, ownMac));
        hostile.Publish(request.reply, "", forged, nullptr);  // forged, no code
        ++missing;
        hostile.Publish(request.reply, "", forged, ownMac.data());                 // forged under a key of its own
        hostile.Publish(request.reply, "", request.payload, request.mac.c_str());  // the request echoed
        hostile.Publish(request.reply, "", forged, request.mac.c_str());           // the request's code on a forgery
        wrong += 3;
    }
    WaitUntil([&] { return nats->Counts().answersMacMissing == missing && nats->Counts().answersMacWrong == wrong; });
    EXPECT_EQ(nats->Counts().answersPushed, 1) << "the registration answer only";
    EXPECT_TRUE(services.Log().AwaitCount(kMissingCode, 1, kHangGuardMs));
    EXPECT_TRUE(services.Log().AwaitCount(kWrongCode, 1, kHangGuardMs));

    // The real answers pass; the attacker records them on their way (the
    // test picks them out of what it sees by their code).
    EXPECT_EQ(responder.ReleaseHeld(CNatsResponder::Order::kOldestFirst), kRequests);
    sync.join();
    EXPECT_TRUE(syncAnswered);
    EXPECT_TRUE(plugin.AwaitReceived(kAsync, kHangGuardMs));
    WaitUntil([&] { return nats->Counts().answersPushed == static_cast<int64_t>(1 + kRequests); });
    const CMessageAuthenticator judge({BytesOf(kKeyA)});
    const std::string inbox = requests.front().reply.substr(0, requests.front().reply.rfind('.') + 1);
    const std::vector<CHostileClient::SSeen> answers = hostile.AwaitSeen(
        [&](const CHostileClient::SSeen& seen) {
            return judge.Check(Direction::kAnswer, seen.subject, seen.payload, seen.mac.c_str()) ==
                   CMessageAuthenticator::Verdict::kAuthentic;
        },
        kRequests);  // the registration answer is handed to the channel here, never sent
    ASSERT_EQ(answers.size(), kRequests);
    int64_t reflected = 0;
    for (const CHostileClient::SSeen& answer : answers) {
        // Reflected to a responder as a request for the same inbox.
        hostile.Publish("qv.requests", answer.subject, answer.payload, answer.mac.c_str());
        ++reflected;
        // Reflected to another channel of the same node.
        hostile.Publish(inbox + "7", "", answer.payload, answer.mac.c_str());
        // Replayed with a code that is one digit off.
        std::string bent = answer.mac;
        bent[0] = bent[0] == '0' ? '1' : '0';
        hostile.Publish(answer.subject, "", answer.payload, bent.c_str());
        wrong += 2;
    }
    WaitUntil([&] { return responder.MacWrong() == reflected && nats->Counts().answersMacWrong == wrong; });
    EXPECT_EQ(nats->Counts().answersPushed, static_cast<int64_t>(1 + kRequests));
    EXPECT_EQ(plugin.ReceivedCount(), kAsync);
    EXPECT_EQ(responder.Served(), static_cast<int64_t>(kRequests));
    std::printf(
        "[ figures  ] %zu requests; router dropped %lld answers without a code and %lld with a wrong one; "
        "responder dropped %lld reflected answers; %lld answers pushed (1 registration)\n",
        kRequests, static_cast<long long>(missing), static_cast<long long>(wrong), static_cast<long long>(reflected),
        static_cast<long long>(nats->Counts().answersPushed));
}

struct SKeyCase {
    const char* name;
    std::string routerKeys;  // "": no key file
    std::string responderKeys;
    bool served;
};

void PrintTo(const SKeyCase& keys, std::ostream* out) {
    *out << keys.name;
}

class NatsKeyAgreement : public NatsAuthenticity, public ::testing::WithParamInterface<SKeyCase> {};

TEST_P(NatsKeyAgreement, OnlyNodesSharingAKeyExchangeAndTheCountsSayWhy) {
    const SKeyCase& keys = GetParam();
    const auto fileOf = [&](const char* name, const std::string& content) {
        return content.empty() ? std::string() : folder.Write(name, content);
    };
    CNatsResponder& responder = StartResponder(KeyedResponder(fileOf("responder", keys.responderKeys)));
    StartChannel(KeyedRouter(fileOf("router", keys.routerKeys)));
    constexpr int64_t kRequests = 10;
    for (int64_t i = 0; i < kRequests; ++i) {
        ASSERT_TRUE(SendAsync());
    }
    const bool routerKeyed = !keys.routerKeys.empty();
    const bool responderKeyed = !keys.responderKeys.empty();
    if (keys.served) {
        WaitUntil([&] { return nats->Counts().answersPushed == 1 + kRequests; });
        EXPECT_TRUE(plugin.AwaitReceived(kRequests, kHangGuardMs));
    } else if (!routerKeyed) {
        WaitUntil([&] { return responder.MacMissing() == kRequests; });
    } else if (!responderKeyed) {
        WaitUntil([&] { return nats->Counts().answersMacMissing == kRequests; });
        EXPECT_TRUE(services.Log().AwaitCount(kMissingCode, 1, kHangGuardMs));
    } else {
        WaitUntil([&] { return responder.MacWrong() == kRequests; });
    }
    const container::SNatsRouterCounts counts = nats->Counts();
    EXPECT_EQ(counts.answersPushed, 1 + (keys.served ? kRequests : 0));
    EXPECT_EQ(counts.answersMacWrong, 0);
    EXPECT_EQ(responder.Served(), keys.served || !responderKeyed ? kRequests : 0);
    if (!keys.served) {
        EXPECT_EQ(plugin.ReceivedCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, NatsKeyAgreement,
    ::testing::Values(SKeyCase{"SameKey", kKeyA, kKeyA, true}, SKeyCase{"DifferentKeys", kKeyA, kKeyB, false},
                      SKeyCase{"OnlyTheRouterKeyed", kKeyA, "", false},
                      SKeyCase{"OnlyTheResponderKeyed", "", kKeyA, false},
                      // Halfway through a rotation: each signs with its first
                      // key and accepts the other's.
                      SKeyCase{"RotationHalfway", kKeyB + "\n" + kKeyA, kKeyA + "\n" + kKeyB, true}),
    [](const ::testing::TestParamInfo<SKeyCase>& info) { return info.param.name; });

TEST_F(NatsAuthenticity, AnUnreadableKeyFileStopsTheStartAndNamesTheReason) {
    const std::string exposed = folder.Write("key", kKeyA, 0644);
    container::CNatsRouter router(NatsLibrary(), services.Factory(), services.Log(), KeyedRouter(exposed));
    std::string error;
    EXPECT_FALSE(router.Start(error));
    EXPECT_NE(error.find("group or others"), std::string::npos) << error;
    CNatsResponder responder(NatsLibrary(), responderFactory, KeyedResponder(folder.Path() + "/absent"));
    error.clear();
    EXPECT_FALSE(responder.Start(error));
    EXPECT_NE(error.find("cannot open the deployment key file"), std::string::npos) << error;
}

}  // namespace
}  // namespace qvtest
