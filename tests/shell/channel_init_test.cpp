// Initialisation of the channel object: validation of the application
// identity, the "args" settings with their clamps, and what is allocated.
// Tested on the channel class itself, whose state the library hides.
#include <gtest/gtest.h>

#include <string>

#include "container/container_services.h"
#include "host/ids.h"
#include "shell/channel.h"

namespace qv {
namespace {

// A channel of its own with the container's standard services.
class ChannelUnderTest {
public:
    ChannelUnderTest() : m_channel(new CQVChannelImpl()) { m_channel->SetServiceId(ids::kChannel); }
    // The channel is released first, since Problems() can only judge what was handed back once the
    // channel is gone. The services are a member and so outlive this body.
    ~ChannelUnderTest() {
        m_channel->Release();
        EXPECT_EQ(services.Problems(), "");
    }
    // A copy would hold the same raw pointer and release the channel a second time.
    ChannelUnderTest(const ChannelUnderTest&) = delete;
    ChannelUnderTest& operator=(const ChannelUnderTest&) = delete;

    // Supplies what OnInit needs to succeed: the public node with the application identity, the
    // plug-in node with the settings, and the factory that makes the queues.
    void Inject() {
        m_channel->SetConfig(ids::kPublicConfig, &services.Pub());
        m_channel->SetConfig(ids::kPluginConfig, &services.Plugin());
        m_channel->SetDependService(ids::kMessageFactory, &services.Factory());
    }
    // Injects everything and initialises with one "args" key set.
    int32_t InitWithArg(const char* key, const char* value) {
        // Set before OnInit, which reads the settings once; a later change has no effect on an
        // initialised channel.
        services.Args().SetAttr(key, value);
        Inject();
        return m_channel->OnInit();
    }
    // The arrow reaches the channel and the dot reaches this helper: channel->OnInit() against
    // channel.Inject().
    CQVChannelImpl* operator->() const { return m_channel; }

    container::CContainerServices services;

private:
    CQVChannelImpl* m_channel;
};

class ChannelInit : public ::testing::Test {
protected:
    ChannelUnderTest channel;
    // Refers into the member above, so it must stay declared after it.
    container::CContainerServices& services = channel.services;
};

TEST_F(ChannelInit, DefaultsWithoutArgs) {
    // The plug-in node is left out on purpose: without it there are no settings to read, and the
    // defaults of 1 worker and 1000 send IDs must apply.
    channel->SetConfig(ids::kPublicConfig, &services.Pub());
    channel->SetDependService(ids::kMessageFactory, &services.Factory());
    ASSERT_EQ(channel->OnInit(), 0);
    EXPECT_EQ(channel->GetRelay().Workers().Count(), 1);
    EXPECT_EQ(channel->GetRelay().SendIdCapacity(), 1000);
    EXPECT_EQ(channel->GetRelay().Trace().InFilter(), 0);
    EXPECT_EQ(channel->GetRelay().Trace().OutFilter(), 0);
    ASSERT_NE(channel->GetRelay().WaitSlots().Pool(), nullptr);
    EXPECT_EQ(channel->GetRelay().WaitSlots().Pool()->Capacity(), 1000);
    EXPECT_EQ(channel->GetRelay().Registry().Pool()->Capacity(), 1000);
    EXPECT_STREQ(channel->ServerKey(), "qv_server#1");
    const SyncWaitSlot* slots = channel->GetRelay().WaitSlots().Slots();
    ASSERT_NE(slots, nullptr);
    // The bound is inclusive: a capacity of 1000 comes with 1001 slots, indexes 0 to 1000.
    for (int i = 0; i <= 1000; ++i) {
        EXPECT_EQ(slots[i].m_word.load(), slot_word::kNeverLent);
        EXPECT_EQ(slots[i].m_answer.load(), nullptr);
    }
}

TEST_F(ChannelInit, FailsWithoutTheApplicationIdentity) {
    channel->SetDependService(ids::kMessageFactory, &services.Factory());
    EXPECT_EQ(channel->OnInit(), 1) << "no public node";
    // The count is still 0 and not the default 1, so the identity is checked before the worker
    // setting is applied.
    EXPECT_EQ(channel->GetRelay().Workers().Count(), 0);

    container::CCfgNode emptyPub;
    channel->SetConfig(ids::kPublicConfig, &emptyPub);
    // A failed initialisation may be tried again; this second attempt gets past the missing node
    // and fails on its missing content.
    EXPECT_EQ(channel->OnInit(), 1) << "no AppInfo";
    EXPECT_EQ(channel->GetRelay().Workers().Count(), 0);
    EXPECT_EQ(services.Factory().QueuesCreated(), 0);
}

TEST_F(ChannelInit, EachMissingAttributeFailsButTheKeyIsBuiltWhenTheServerIsKnown) {
    struct Case {
        const char* missing;
        const char* expectedKey;
    };
    // The key is made of SvrName and SvrID alone. Without AppName or AppID the initialisation
    // still fails, but the key is already there; without either server attribute it stays empty.
    for (const Case& c :
         {Case{"AppName", "qv_server#1"}, Case{"AppID", "qv_server#1"}, Case{"SvrName", ""}, Case{"SvrID", ""}}) {
        // A fresh probe per case brings back the full set of attributes, so exactly one is missing
        // each time.
        ChannelUnderTest probe;
        probe.services.AppInfo().RemoveAttr(c.missing);
        probe.Inject();
        EXPECT_EQ(probe->OnInit(), 1) << c.missing;
        EXPECT_STREQ(probe->ServerKey(), c.expectedKey) << c.missing;
        EXPECT_EQ(probe.services.Factory().QueuesCreated(), 0);
    }
}

TEST_F(ChannelInit, ServerKeyCutsTheNameAt256AndTheIdAt4) {
    const std::string longName(300, 's');
    services.AppInfo().SetAttr("SvrName", longName);
    services.AppInfo().SetAttr("SvrID", "12345");
    channel.Inject();
    ASSERT_EQ(channel->OnInit(), 0);
    // The 300-character name is cut to 256 and "12345" to "1234"; with the '#' the key has 261
    // characters.
    EXPECT_EQ(std::string(channel->ServerKey()), longName.substr(0, 256) + "#1234");
}

TEST_F(ChannelInit, ThreadNumBelowOneMeansOneWorker) {
    struct Case {
        const char* value;
        int32_t workers;
    };
    // Text without a leading number, such as "many", counts as 0 and is raised to 1, while "4x"
    // gives 4 and " +2" gives 2. One queue is created per worker, so both counts must agree.
    for (const Case& c : {Case{"0", 1}, Case{"-3", 1}, Case{"many", 1}, Case{"4x", 4}, Case{" +2", 2}, Case{"3", 3}}) {
        ChannelUnderTest probe;
        ASSERT_EQ(probe.InitWithArg("thread_num", c.value), 0) << c.value;
        EXPECT_EQ(probe->GetRelay().Workers().Count(), c.workers) << c.value;
        EXPECT_EQ(probe.services.Factory().QueuesCreated(), c.workers) << c.value;
    }
}

TEST_F(ChannelInit, MaxCapacityIsClampedToOneSlotIndexRange) {
    struct Case {
        const char* value;
        int32_t capacity;
    };
    // Zero and negative values fall back to the default of 1000, not to the lowest capacity, which
    // is 1. Values above 8191 are cut to it, so 8192 gives 8191.
    for (const Case& c : {Case{"0", 1000}, Case{"-5", 1000}, Case{"8191", 8191}, Case{"8192", 8191},
                          Case{"99999999999", 8191}, Case{"1", 1}, Case{"12", 12}}) {
        ChannelUnderTest probe;
        ASSERT_EQ(probe.InitWithArg("max_capacity", c.value), 0) << c.value;
        EXPECT_EQ(probe->GetRelay().SendIdCapacity(), c.capacity) << c.value;
        // The send IDs and the wait slots share one capacity; were they to differ, a send ID could
        // lack its slot.
        EXPECT_EQ(probe->GetRelay().WaitSlots().Pool()->Capacity(), c.capacity) << c.value;
        // One wait slot per slot index: the last one exists and is idle.
        EXPECT_EQ(probe->GetRelay().WaitSlots().Slots()[c.capacity].m_word.load(), slot_word::kNeverLent) << c.value;
    }
}

TEST_F(ChannelInit, QueueLimitsReachEveryQueueDelayFirst) {
    // Two workers, so that the limits are seen to reach more than the first queue.
    services.Args().SetAttr("thread_num", "2");
    services.Args().SetAttr("max_waiting_messages", "-1");
    services.Args().SetAttr("max_delay_times", "250");
    channel.Inject();
    ASSERT_EQ(channel->OnInit(), 0);
    for (size_t i = 0; i < 2; ++i) {
        container::CMsgQueue* queue = services.Factory().QueueAt(i);
        ASSERT_NE(queue, nullptr);
        // The negative limit of -1 arrives at the queue as 0.
        EXPECT_EQ(queue->MaxWaiting(), 0);
        EXPECT_EQ(queue->MaxDelay(), 250);
        using Setting = container::CMsgQueue::Setting;
        // Comparing the whole list proves the order and also that each limit is set exactly once.
        EXPECT_EQ(queue->SettingOrder(), (std::vector<Setting>{Setting::kMaxDelay, Setting::kMaxWaiting}));
    }
}

TEST_F(ChannelInit, IsFilterSetsBothFlagsTogether) {
    struct Case {
        const char* value;
        int32_t flags;
    };
    for (const Case& c : {Case{"2", 1}, Case{"1", 1}, Case{"0", 0}, Case{"off", 0}, Case{"-1", 1}}) {
        ChannelUnderTest probe;
        // Both flags start at the opposite of the expected value, so the case passes only if
        // initialisation writes them, also when it writes 0.
        probe->GetRelay().Trace().SetFilters(1 - c.flags);
        ASSERT_EQ(probe.InitWithArg("is_filter", c.value), 0) << c.value;
        EXPECT_EQ(probe->GetRelay().Trace().InFilter(), c.flags) << c.value;
        EXPECT_EQ(probe->GetRelay().Trace().OutFilter(), c.flags) << c.value;
    }
}

TEST_F(ChannelInit, WithoutAFactorySettingsHoldButNothingIsAllocated) {
    services.Args().SetAttr("thread_num", "5");
    services.Args().SetAttr("max_capacity", "20");
    channel->SetConfig(ids::kPublicConfig, &services.Pub());
    channel->SetConfig(ids::kPluginConfig, &services.Plugin());
    // The settings are taken over before the missing factory is noticed: the result is 1, yet the
    // 5 workers and the capacity of 20 remain.
    EXPECT_EQ(channel->OnInit(), 1);
    EXPECT_EQ(channel->GetRelay().Workers().Count(), 5);
    EXPECT_EQ(channel->GetRelay().SendIdCapacity(), 20);
    // The worker count does not promise a queue: here it is 5 while the queue of worker 0 is null.
    EXPECT_EQ(channel->GetRelay().Workers().Queue(0), nullptr);
    EXPECT_EQ(channel->GetRelay().WaitSlots().Pool(), nullptr);
    EXPECT_EQ(channel->GetRelay().WaitSlots().Slots(), nullptr);
}

TEST_F(ChannelInit, SecondInitChangesNothing) {
    ASSERT_EQ(channel.InitWithArg("thread_num", "2"), 0);
    IMsgQueue* first = channel->GetRelay().Workers().Queue(0);
    services.Args().SetAttr("thread_num", "4");
    // The answer is the same 1 as for a failure, but what the first initialisation built stays in
    // use, down to the same queue object.
    EXPECT_EQ(channel->OnInit(), 1);
    EXPECT_EQ(channel->GetRelay().Workers().Count(), 2);
    EXPECT_EQ(channel->GetRelay().Workers().Queue(0), first);
    EXPECT_EQ(services.Factory().QueuesCreated(), 2);
}

TEST_F(ChannelInit, AQueueTheFactoryCannotGiveFailsInitAndHandsBackTheOthers) {
    // The third request for a queue fails, so two of the four wanted are created, and both must be
    // handed back. Unlike after a success, the channel may then be initialised again.
    services.Factory().SetNewQueueFault({3, false});
    ASSERT_EQ(channel.InitWithArg("thread_num", "4"), 1);
    EXPECT_EQ(services.Factory().QueuesCreated(), 2);
    EXPECT_EQ(services.Factory().LiveQueues(), 0);
    EXPECT_EQ(channel->GetRelay().Workers().Queue(0), nullptr);
    EXPECT_EQ(channel->GetRelay().WaitSlots().Pool(), nullptr);
    // The factory recovered: a retry allocates everything.
    EXPECT_EQ(channel->OnInit(), 0);
    EXPECT_EQ(services.Factory().LiveQueues(), 4);
}

TEST_F(ChannelInit, TraceWriterComesFromTheFilterLogService) {
    channel->SetDependService(ids::kFilterLog, &services.TraceLog());
    EXPECT_EQ(channel->GetRelay().Trace().Writer(), &services.TraceWriter());
    channel->SetDependService(ids::kFilterLog, nullptr);
    EXPECT_EQ(channel->GetRelay().Trace().Writer(), &services.TraceWriter()) << "a null service leaves the writer";

    container::CContainerServices silent;
    // A service that is present but supplies no writer clears the current one, whereas a null
    // service leaves it alone.
    silent.TraceLog().SetAnswers(false);
    channel->SetDependService(ids::kFilterLog, &silent.TraceLog());
    EXPECT_EQ(channel->GetRelay().Trace().Writer(), nullptr);
}

}  // namespace
}  // namespace qv
