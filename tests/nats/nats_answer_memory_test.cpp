// A node flooded with large answers by anyone who may publish to its inbox:
// 8000 well-formed answers of 62 notes of 4096 bytes each (inside the wire
// form's limits), on reply tokens the node never issued. Whether the router
// refuses their notes (its default) or decodes them, the node's resident
// memory comes back to about where it was: nothing of theirs stays held,
// not in the ledger's quarantine either. Its own program, so that no other
// test's memory shows in the figures.
#include <gtest/gtest.h>
#include <malloc.h>
#include <nats/nats.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "container/answer_maker.h"
#include "container/message.h"
#include "container/nats/request_digest.h"
#include "container/nats/wire_form.h"
#include "tests/nats/nats_flow.h"

namespace qvtest {
namespace {

constexpr int kAnswers = 8000;
constexpr int kNotes = 62;
constexpr size_t kNoteBytes = 4096;
// As qvdemo recycles its messages.
constexpr size_t kDemoQuarantine = 65536;
// Held after the flood beyond what the node held before: a small fraction
// of the 2 GB the answers carry.
constexpr int64_t kResidentSlackBytes = int64_t{128} << 20;
constexpr int kPublishesPerFlush = 256;
constexpr double kMiB = 1024.0 * 1024.0;

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t sizePages = 0;
    int64_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

// Resident memory once the allocator handed back what nobody holds: freed
// chunks it merely keeps for reuse are no answer's.
int64_t HeldResidentBytes() {
    malloc_trim(0);
    return ResidentBytes();
}

struct SNoteLimitCase {
    const char* name;
    int32_t answerNoteLimit;  // -1: the router's default
};

void PrintTo(const SNoteLimitCase& noteLimitCase, std::ostream* out) {
    *out << noteLimitCase.name;
}

class NatsAnswerMemory : public NatsFlow, public ::testing::WithParamInterface<SNoteLimitCase> {};

// One large answer in the wire form, for the plug-in's send ID.
std::string LargeAnswer(container::CMessageFactory& factory, int32_t sendId) {
    IEsbMessage* answer = container::CAnswerMaker(factory).AnswerWithSendId(sendId);
    const std::string note(kNoteBytes, 'n');
    for (int i = 0; i < kNotes; ++i) {
        answer->AddTrace(note.c_str());
    }
    std::string bytes;
    EXPECT_TRUE(container::CWireForm::Encode(*container::CMessage::From(answer), bytes));
    answer->Release();
    return bytes;
}

TEST_P(NatsAnswerMemory, AFloodOfLargeAnswersLeavesNothingHeld) {
    services.Ledger().EnableRecycling(kDemoQuarantine);
    container::CNatsRouter::SSettings settings = RouterSettings(server.ClientUrl());
    if (GetParam().answerNoteLimit >= 0) {
        settings.answerNoteLimit = GetParam().answerNoteLimit;
    }
    StartChannel(settings);
    const std::string answer = LargeAnswer(responderFactory, pluginSendId);
    ASSERT_GT(answer.size(), size_t{kNotes} * kNoteBytes);

    natsConnection* flooder = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&flooder, server.ClientUrl().c_str()), NATS_OK);
    const int64_t before = HeldResidentBytes();
    for (int i = 0; i < kAnswers; ++i) {
        const std::string subject = nats->Inbox() + ".0.flood" + std::to_string(i);
        ASSERT_EQ(natsConnection_Publish(flooder, subject.c_str(), answer.data(), static_cast<int>(answer.size())),
                  NATS_OK);
        if (i % kPublishesPerFlush == 0) {
            natsConnection_Flush(flooder);
        }
    }
    natsConnection_Flush(flooder);
    natsConnection_Destroy(flooder);

    WaitUntil([&] {
        const container::SNatsRouterCounts counts = nats->Counts();
        return counts.foreignUnknown + counts.answersDropped == kAnswers;
    });
    const container::SNatsRouterCounts counts = nats->Counts();
    EXPECT_EQ(counts.answersPushed, 1) << "only the registration's";
    EXPECT_EQ(counts.answersOverNoteLimit, 0) << "foreign answers are counted as foreign";
#ifdef QV_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "flooded and counted; resident memory is the sanitizer allocator's own here";
#endif
    const bool cameBack = WaitFor([&] { return HeldResidentBytes() <= before + kResidentSlackBytes; });
    const int64_t after = HeldResidentBytes();
    EXPECT_TRUE(cameBack) << "resident " << before / kMiB << " MiB before the flood, " << after / kMiB
                          << " MiB after it";
    std::printf("resident memory: %.1f MiB before the flood, %.1f MiB after it (%s)\n", before / kMiB, after / kMiB,
                GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, NatsAnswerMemory,
                         ::testing::Values(SNoteLimitCase{"NotesRefused", -1},
                                           SNoteLimitCase{"NotesDecoded", int32_t{container::CWireForm::kMaxNotes}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request's own answer, but with a note: dropped and counted, and its
// reply token still waits, so the same answer without notes gets through.
TEST_F(NatsFlow, AnAnswerWithNotesIsDroppedAndCountedAndItsRequestStillWaits) {
    StartChannel();
    natsConnection* responder = nullptr;
    natsSubscription* requests = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&responder, server.ClientUrl().c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_SubscribeSync(&requests, responder, nats->Settings().requestSubject.c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_Flush(responder), NATS_OK);
    ASSERT_TRUE(SendAsync());
    natsMsg* request = nullptr;
    ASSERT_EQ(natsSubscription_NextMsg(&request, requests, kHangGuardMs), NATS_OK);
    const std::string payload(natsMsg_GetData(request), static_cast<size_t>(natsMsg_GetDataLength(request)));
    const std::string reply = natsMsg_GetReply(request);
    natsMsg_Destroy(request);
    const std::optional<container::SRequestDigest> digest = container::SRequestDigest::Of(reply, payload);
    ASSERT_TRUE(digest.has_value());
    IEsbMessage* decoded = container::CWireForm::Decode(payload.data(), payload.size(), responderFactory).message;
    ASSERT_NE(decoded, nullptr);
    IEsbMessage* answer = container::CAnswerMaker(responderFactory).AnswerTo(decoded);
    decoded->Release();
    std::string plain;
    ASSERT_TRUE(container::CWireForm::Encode(*container::CMessage::From(answer), plain));
    answer->AddTrace("a note");
    std::string noted;
    ASSERT_TRUE(container::CWireForm::Encode(*container::CMessage::From(answer), noted));
    answer->Release();
    for (const std::string* bytes : {&noted, &plain}) {
        natsMsg* message = nullptr;
        ASSERT_EQ(natsMsg_Create(&message, reply.c_str(), nullptr, bytes->data(), static_cast<int>(bytes->size())),
                  NATS_OK);
        natsMsgHeader_Set(message, container::kRequestDigestHeader, digest->Hex().c_str());
        EXPECT_EQ(natsConnection_PublishMsg(responder, message), NATS_OK);
        natsMsg_Destroy(message);
    }
    natsConnection_Flush(responder);

    EXPECT_TRUE(plugin.AwaitReceived(1, kHangGuardMs));
    WaitUntil([&] { return nats->Counts().answersOverNoteLimit == 1; });
    EXPECT_EQ(nats->Counts().decodeFailures, 0);
    natsSubscription_Destroy(requests);
    natsConnection_Destroy(responder);
}

}  // namespace
}  // namespace qvtest
