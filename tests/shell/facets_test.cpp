// The channel's facets: interface lookup, reference counting, injection and
// lifecycle events, through the loaded library.
#include <gtest/gtest.h>

#include <string>

#include "host/ids.h"
#include "tests/support/contract.h"
#include "tests/support/loaded_channel.h"

namespace qvtest {
namespace {

using namespace qv::ids;

class Facets : public LoadedChannel {
protected:
    // Stands for the objects in the test tables, with kNone for a lookup that finds nothing.
    enum class Object { kChannel, kBiz, kIoC, kManager, kNone };

    // Gives null for kNone, so a table row can be compared directly with the pointer that a failed
    // lookup leaves.
    IKnown* Get(Object object) {
        switch (object) {
            case Object::kChannel:
                return channel;
            case Object::kBiz:
                return biz;
            case Object::kIoC:
                return ioc;
            case Object::kManager:
                return manager;
            case Object::kNone:
                break;
        }
        return nullptr;
    }
};

TEST_F(Facets, EachObjectAnswersExactlyItsIds) {
    struct Case {
        Object asked;
        const char* id;
        Object answer;
    };
    // The channel answers for itself and its three facets, while a facet knows only itself and the
    // channel; the way from one facet to another leads through the channel. IDs must match
    // exactly, so "QV" and "qv " find nothing.
    const Case cases[] = {
        {Object::kChannel, kMessageService, Object::kChannel},
        {Object::kChannel, kChannel, Object::kChannel},
        {Object::kChannel, kBizChannel, Object::kBiz},
        {Object::kChannel, kIoC, Object::kIoC},
        {Object::kChannel, kManager, Object::kManager},
        {Object::kChannel, "QV", Object::kNone},
        {Object::kChannel, "qv ", Object::kNone},
        {Object::kChannel, "", Object::kNone},
        {Object::kBiz, kChannel, Object::kChannel},
        {Object::kBiz, kBizChannel, Object::kBiz},
        {Object::kBiz, kIoC, Object::kNone},
        {Object::kBiz, kMessageService, Object::kNone},
        {Object::kIoC, kChannel, Object::kChannel},
        {Object::kIoC, kIoC, Object::kIoC},
        {Object::kIoC, kBizChannel, Object::kNone},
        {Object::kIoC, kManager, Object::kNone},
        {Object::kManager, kChannel, Object::kChannel},
        {Object::kManager, kManager, Object::kManager},
        {Object::kManager, kIoC, Object::kNone},
    };
    for (const Case& c : cases) {
        // A marker that is never dereferenced. An unknown ID must overwrite it with null, so
        // leaving the pointer untouched would fail the comparison.
        IKnown* answer = reinterpret_cast<IKnown*>(0x1);
        const int32_t found = Get(c.asked)->QueryInterface(c.id, &answer);
        EXPECT_EQ(found, c.answer == Object::kNone ? 0 : 1) << c.id;
        EXPECT_EQ(answer, Get(c.answer)) << static_cast<int>(c.asked) << " asked for \"" << c.id << '"';
    }
}

TEST_F(Facets, NullQueryArgumentsAnswerNothingAndWriteNothing) {
    // A null ID differs from an unknown one: the answer is 0 in both cases, but here the caller's
    // pointer keeps its old value.
    for (IKnown* object : {Get(Object::kChannel), Get(Object::kBiz), Get(Object::kIoC), Get(Object::kManager)}) {
        IKnown* answer = reinterpret_cast<IKnown*>(0x1);
        EXPECT_EQ(object->QueryInterface(nullptr, &answer), 0);
        EXPECT_EQ(answer, reinterpret_cast<IKnown*>(0x1));
        EXPECT_EQ(object->QueryInterface(kChannel, nullptr), 0);
    }
}

TEST_F(Facets, ReferenceCountingIsANoOpExceptReleaseOfTheChannel) {
    for (IKnown* facet : {Get(Object::kBiz), Get(Object::kIoC), Get(Object::kManager)}) {
        // The count is a constant 1 and nothing is tracked: a facet lives exactly as long as its
        // channel, however often it is released.
        EXPECT_EQ(facet->AddRef(), 1);
        EXPECT_EQ(facet->Release(), 1);
    }
    EXPECT_EQ(channel->AddRef(), 1);
    EXPECT_STREQ(channel->GetName(), "qv") << "the channel outlives its facets' Release";
}

TEST_F(Facets, SetConfigTakesOneReferenceOnTheTwoKnownNodesOnly) {
    container::CCfgNode other;
    // SetConfig answers 1 even when it ignores the call, so only the node's reference count shows
    // whether it was taken.
    EXPECT_EQ(ioc->SetConfig(kPluginConfig, nullptr), 1);
    EXPECT_EQ(ioc->SetConfig("args", &other), 1);
    EXPECT_EQ(ioc->SetConfig(nullptr, &other), 1);
    EXPECT_EQ(other.AddRefCount(), 0);

    EXPECT_EQ(ioc->SetConfig(kPublicConfig, &services.Pub()), 1);
    EXPECT_EQ(ioc->SetConfig(kPluginConfig, &services.Plugin()), 1);
    EXPECT_EQ(services.Pub().AddRefCount(), 1);
    EXPECT_EQ(services.Plugin().AddRefCount(), 1);
    // The channel is destroyed before the counts are read, so they cover its whole life.
    Destroy();
    EXPECT_EQ(services.Pub().ReleaseCount(), 0);
    EXPECT_EQ(services.Plugin().ReleaseCount(), 0);
}

TEST_F(Facets, SetDependServiceAnswersOneForAnyId) {
    // Each ID is given with a null service, then a real service is given with a null ID; the
    // answer never tells whether anything was stored.
    for (const char* id :
         {kLogService, kConfigService, kMessageFactory, kPackService, kRouter, kFilterLog, "unknown"}) {
        EXPECT_EQ(ioc->SetDependService(id, nullptr), 1) << id;
    }
    EXPECT_EQ(ioc->SetDependService(nullptr, &services.Log()), 1);
}

TEST_F(Facets, NotifyAnswersOneForEveryEvent) {
    // The channel has not been initialised, so even a stop has nothing to end. The status check
    // after the loop shows that none of these events moved it on.
    for (int32_t event : {0, kNotifyStop, 4, 5, -1, 1000}) {
        EXPECT_EQ(manager->Notify(event, 7, 8), 1) << event;
    }
    EXPECT_EQ(manager->Reserved(nullptr), 1);
    EXPECT_EQ(channel->GetStatus(), kStatusCreated);
}

TEST_F(Facets, NotifyDestroyEndsTheChannel) {
    InjectAll();
    ASSERT_EQ(Init(), 0);
    // From here on the channel and facet pointers are dangling; only the services, which outlive
    // the channel, may still be asked.
    EXPECT_EQ(manager->Notify(kNotifyDestroy, 0, 0), 1);
    channel = nullptr;  // gone, facets included
    EXPECT_EQ(services.Factory().LiveQueues(), 0);
}

TEST_F(Facets, ReleaseOfTheChannelHandsEveryQueueBack) {
    // Three workers mean three queues. They are never started, so the release has to hand back the
    // queues without any worker having run.
    services.Args().SetAttr("thread_num", "3");
    InjectAll();
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(services.Factory().QueuesCreated(), 3);
    EXPECT_EQ(channel->Release(), 1);
    channel = nullptr;
    EXPECT_EQ(services.Factory().QueuesFreed(), 3);
    EXPECT_EQ(services.Factory().LiveQueues(), 0);
}

TEST_F(Facets, SendingBeforeTheChannelIsReadyIsRefused) {
    InjectAll();
    ASSERT_EQ(Init(), 0);
    IEsbMessage* message = services.Factory().NewMessage();
    // Starts as true, so the check for false proves that the refused call wrote it.
    bool sent = true;
    EXPECT_EQ(biz->SYNSendRecvMsg(message, &sent, 10), nullptr);
    EXPECT_FALSE(sent);
    // Neither refusal takes the message over, so it can be offered twice and is released here
    // once.
    EXPECT_EQ(biz->ASYSend(message, kFirstAsyncSendId), -4);
    message->Release();
}

TEST_F(Facets, NameDefaultsToQvAndIsCutAt261Characters) {
    EXPECT_EQ(channel->GetStatus(), kStatusCreated);
    EXPECT_STREQ(channel->GetName(), "qv");
    const std::string longName(300, 'n');
    channel->SetName(longName.c_str());
    EXPECT_EQ(std::string(channel->GetName()), longName.substr(0, 261));
    // Null is ignored and the cut name stays, whereas the empty text that follows is a valid name
    // and replaces it.
    channel->SetName(nullptr);
    EXPECT_EQ(std::string(channel->GetName()), longName.substr(0, 261));
    channel->SetName("");
    EXPECT_STREQ(channel->GetName(), "");
    EXPECT_EQ(channel->Reserved1(nullptr), 0);
    EXPECT_EQ(channel->Reserved2(nullptr), 0);
    EXPECT_EQ(channel->Reserved3(), 0);
    // These calls answer 0 even on a channel that was never initialised.
    EXPECT_EQ(channel->OnStatusStarted(), 0);
    EXPECT_EQ(channel->OnStatusReady(), 0);
}

}  // namespace
}  // namespace qvtest
