// The recording business plug-in: what it records, releasing or keeping
// answers, the hook's place, and several receiving threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "container/message_factory.h"
#include "container/recording_plugin.h"
#include "container/routing_fields.h"

namespace container {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 10000;

// Each test builds its plug-in as a local, so it is already destroyed when TearDown asks the
// factory about problems.
class RecordingPluginTest : public ::testing::Test {
protected:
    // An empty text means the factory found nothing wrong, so every test here also checks how its
    // messages were released, whatever else it looks at.
    void TearDown() override { EXPECT_EQ(m_factory.Problems(), ""); }

    // The value comes first and the field number second. A message taken straight from NewMessage
    // has no routing item, and the plug-in records it with send ID 0.
    IEsbMessage* NewAnswer(int32_t sendId) {
        IEsbMessage* answer = m_factory.NewMessage();
        answer->GetItem(kRoutingItem)->SetInt(sendId, kRoutingSendId);
        return answer;
    }
    // The state belongs to the concrete CMessage, not to the interface, hence the cast through
    // From.
    bool IsHandedOver(IEsbMessage* message) {
        return CMessage::From(message)->State() == MessageState::kHandedToPlugin;
    }

    CMessageFactory m_factory;
};

TEST_F(RecordingPluginTest, RecordsSendIdAndSerialAndTakesTheAnswer) {
    CRecordingPlugin plugin("Alpha");
    IEsbMessage* answer = NewAnswer(42);
    IEsbMessage* bare = m_factory.NewMessage();
    EXPECT_EQ(plugin.OnReceive(answer), CRecordingPlugin::kReceived);
    EXPECT_EQ(plugin.OnReceive(bare), CRecordingPlugin::kReceived);
    EXPECT_EQ(plugin.OnReceive(nullptr), CRecordingPlugin::kNullMessage);

    // The null call returned its own code and left no record, so two of the three calls show here.
    const auto records = plugin.Received();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sendId, 42);
    // The answer was handed over before this read, so the test relies on the message object
    // staying readable after its release.
    EXPECT_EQ(records[0].serial, CMessage::From(answer)->Serial());
    EXPECT_EQ(records[1].sendId, 0) << "no routing item";
    EXPECT_TRUE(IsHandedOver(answer));
    EXPECT_TRUE(IsHandedOver(bare));
    EXPECT_TRUE(plugin.Kept().empty());
    EXPECT_EQ(m_factory.Ledger().HandedToPlugin(), 2);
}

TEST_F(RecordingPluginTest, GivesItsNameWhole) {
    // A name cut to a buffer shorter than 600 characters would not compare equal.
    const std::string longName(600, 'w');
    CRecordingPlugin plugin(longName);
    EXPECT_EQ(plugin.GetName(), longName);
}

TEST_F(RecordingPluginTest, KeptAnswersStayReadableUntilReleaseKept) {
    CRecordingPlugin plugin("Alpha");
    plugin.SetKeepMessages(true);
    IEsbMessage* first = NewAnswer(1);
    plugin.OnReceive(first);
    EXPECT_EQ(m_factory.Ledger().Live(), 0) << "handed over, so ended for the ledger";
    EXPECT_EQ(plugin.Kept(), std::vector<IEsbMessage*>{first});
    EXPECT_TRUE(IsHandedOver(first));
    EXPECT_EQ(CMessage::From(first)->FindItem(kRoutingItem)->FindInt(kRoutingSendId), 1);

    // Counts the answers let go, here the single kept one. The ledger already saw it end in
    // OnReceive, so this step must not report a second release.
    EXPECT_EQ(plugin.ReleaseKept(), 1u);
    EXPECT_TRUE(plugin.Kept().empty());
    EXPECT_EQ(m_factory.Ledger().DoubleReleases(), 0) << "an ended answer is not released again";
    EXPECT_EQ(plugin.ReceivedCount(), 1u) << "records outlive the answers";
}

TEST_F(RecordingPluginTest, HookRunsBeforeTheRecordWhileThePluginOwnsTheAnswer) {
    CRecordingPlugin plugin("Alpha");
    // These start at the opposite of what is expected, so a hook that did not run would fail the
    // checks below.
    size_t recordsAtHook = 1;
    bool releasedAtHook = true;
    IEsbMessage* seen = nullptr;
    // The hook calls back into the plug-in, so OnReceive must not hold a non-recursive lock that
    // ReceivedCount needs while the hook runs.
    plugin.SetOnReceive([&](IEsbMessage* message) {
        recordsAtHook = plugin.ReceivedCount();
        releasedAtHook = IsHandedOver(message);
        seen = message;
    });
    IEsbMessage* answer = NewAnswer(3);
    plugin.OnReceive(answer);
    EXPECT_EQ(seen, answer);
    EXPECT_EQ(recordsAtHook, 0u);
    EXPECT_FALSE(releasedAtHook);
    EXPECT_EQ(plugin.ReceivedCount(), 1u);
}

TEST_F(RecordingPluginTest, ConcurrentReceiversAreAllRecorded) {
    constexpr int32_t kWorkers = 4;
    constexpr int32_t kPerWorker = 200;
    constexpr int32_t kTotal = kWorkers * kPerWorker;
    CRecordingPlugin plugin("Alpha");
    plugin.SetKeepMessages(true);
    std::vector<std::thread> workers;
    for (int32_t worker = 0; worker < kWorkers; ++worker) {
        workers.emplace_back([this, &plugin, worker] {
            for (int32_t i = 1; i <= kPerWorker; ++i) {
                // Each worker has its own range: worker 0 sends 1 to 200, worker 3 sends 601 to
                // 800. A lost or doubled record therefore shows as a gap or a repeat.
                plugin.OnReceive(NewAnswer(worker * kPerWorker + i));
            }
        });
    }
    // EXPECT rather than ASSERT, because returning early would destroy threads that are still
    // joinable and end the process.
    EXPECT_TRUE(plugin.AwaitReceived(kTotal, kHangGuardMs));
    for (std::thread& worker : workers) {
        worker.join();
    }

    std::vector<int32_t> sendIds;
    for (const auto& record : plugin.Received()) {
        sendIds.push_back(record.sendId);
    }
    // The workers interleave in no fixed order, so only the sorted list can be compared with 1 to
    // 800.
    std::sort(sendIds.begin(), sendIds.end());
    std::vector<int32_t> expected(kTotal);
    for (int32_t i = 0; i < kTotal; ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(sendIds, expected);
    EXPECT_EQ(plugin.ReleaseKept(), static_cast<size_t>(kTotal));
}

}  // namespace
}  // namespace container
