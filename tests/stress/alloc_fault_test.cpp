// Memory exhaustion while a channel is built and initialised: a counting
// allocator that fails the n-th allocation of this thread, for n = 1, 2, ...
// until the step succeeds. Each time the step reports it (no channel, or
// OnInit 1) and destroying what exists gives every byte back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "container/container_services.h"
#include "container/recording_plugin.h"
#include "relay/send_id.h"
#include "host/ids.h"
#include "host/plugin_info.h"
#include "shell/channel.h"

// Replaces the global operator new and delete for the whole program, so that live allocations can
// be counted and a chosen one can fail. The forms of new defined here go through CountedAllocate
// and those of delete through CountedFree, which keeps g_liveAllocations balanced. AllocationFault
// arms the failure for the current thread; the tests wrap it around a single call and compare the
// live count before and after. That count covers all threads, so the comparison needs the others
// to be quiet.
extern "C" IMessageService* GetQVChannelInstance() noexcept;

namespace {

// Shared by all threads, because memory may be freed by another thread than the one that got it.
// Constant-initialised, so allocations made before main can already use it.
std::atomic<int64_t> g_liveAllocations{0};
thread_local int64_t t_failAt = 0;  // 0: never fail
thread_local int64_t t_allocations = 0;

// With t_failAt 3 the first two calls succeed, the third returns null uncounted, and the fourth
// succeeds again, as the match is on equality. It must not use new itself, which would lead back
// here.
void* CountedAllocate(std::size_t size) noexcept {
    if (t_failAt != 0 && ++t_allocations == t_failAt) {
        return nullptr;
    }
    // A zero-size new still has to yield a non-null pointer, whereas malloc(0) may return null,
    // which would look like a failure.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory != nullptr) {
        g_liveAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return memory;
}

void CountedFree(void* memory) noexcept {
    if (memory != nullptr) {
        g_liveAllocations.fetch_sub(1, std::memory_order_relaxed);
        std::free(memory);
    }
}

// Fails the n-th allocation of this thread while it lives.
class AllocationFault {
public:
    explicit AllocationFault(int64_t failAt) {
        t_failAt = failAt;
        t_allocations = 0;
    }
    ~AllocationFault() { t_failAt = 0; }
    // Tells whether the call got as far as the failing allocation: with failAt 3, two allocations
    // give false. Ask while the object lives, as its destructor resets t_failAt.
    bool Fired() const { return t_allocations >= t_failAt; }
};

}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = CountedAllocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAllocate(size);
}
void operator delete(void* memory) noexcept {
    CountedFree(memory);
}
void operator delete[](void* memory) noexcept {
    CountedFree(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    CountedFree(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    CountedFree(memory);
}

namespace qv {
namespace {

constexpr int64_t kGiveUpAfter = 10000;

TEST(AllocationFaults, ConstructionFailsCleanlyAtEveryAllocation) {
    int64_t failAt = 1;
    for (; failAt < kGiveUpAfter; ++failAt) {
        const int64_t before = g_liveAllocations.load();
        IMessageService* channel = nullptr;
        bool fired = false;
        {
            // The braces keep the fault to this one call; the checks below may allocate too and
            // must not be hit.
            AllocationFault fault(failAt);
            channel = GetQVChannelInstance();
            fired = fault.Fired();
        }
        if (channel != nullptr) {
            EXPECT_FALSE(fired) << "a failed allocation went unnoticed at " << failAt;
            channel->Release();
            EXPECT_EQ(g_liveAllocations.load(), before);
            break;
        }
        EXPECT_EQ(g_liveAllocations.load(), before) << "leak after failing allocation " << failAt;
    }
    // Success at 1 would mean that no failure was tried; reaching the limit would mean
    // construction kept failing.
    EXPECT_GT(failAt, 1) << "construction allocates";
    EXPECT_LT(failAt, kGiveUpAfter);
}

TEST(AllocationFaults, InitFailsCleanlyAtEveryAllocation) {
    container::CContainerServices services;
    services.Args().SetAttr("thread_num", "3");
    services.Args().SetAttr("max_capacity", "50");
    int64_t failAt = 1;
    for (; failAt < kGiveUpAfter; ++failAt) {
        auto* channel = static_cast<CQVChannelImpl*>(GetQVChannelInstance());
        ASSERT_NE(channel, nullptr);
        channel->SetConfig(ids::kPublicConfig, &services.Pub());
        channel->SetConfig(ids::kPluginConfig, &services.Plugin());
        channel->SetDependService(ids::kMessageFactory, &services.Factory());
        // Taken with the channel already built, so after Release the count may drop below it;
        // hence the final check allows less and only objects to more.
        const int64_t before = g_liveAllocations.load();
        int32_t result = 0;
        bool fired = false;
        {
            AllocationFault fault(failAt);
            result = channel->OnInit();
            fired = fault.Fired();
        }
        // Read before Release, which frees queues as well and would hide one that a failed OnInit
        // left behind.
        const int64_t queuesLive = services.Factory().LiveQueues();
        if (result == 0) {
            // Success means a channel that works: every resource in full.
            EXPECT_EQ(channel->GetRelay().Registry().Pool()->Capacity(), 50) << failAt;
            EXPECT_EQ(channel->GetRelay().WaitSlots().Pool()->Capacity(), 50) << failAt;
            EXPECT_NE(channel->GetRelay().Workers().Queue(2), nullptr) << failAt;
        }
        channel->Release();
        EXPECT_EQ(services.Factory().LiveQueues(), 0) << failAt;
        // Not fired: failAt has passed the last allocation OnInit makes, so the sweep is complete.
        if (!fired) {
            EXPECT_EQ(result, 0) << "every allocation succeeded";
            break;
        }
        if (result == 0) {
            continue;  // the container absorbed this failure (it records less)
        }
        EXPECT_EQ(queuesLive, 0) << "a failed init keeps no queue, allocation " << failAt;
        EXPECT_LE(g_liveAllocations.load(), before) << "leak after failing allocation " << failAt;
    }
    EXPECT_GT(failAt, 1);
    EXPECT_LT(failAt, kGiveUpAfter);
    EXPECT_EQ(services.Problems(), "");
}

TEST(AllocationFaults, RegistrationWithoutMemoryGivesItsSendIdBack) {
    container::CContainerServices services;
    auto* channel = static_cast<CQVChannelImpl*>(GetQVChannelInstance());
    channel->SetConfig(ids::kPublicConfig, &services.Pub());
    channel->SetDependService(ids::kMessageFactory, &services.Factory());
    ASSERT_EQ(channel->OnInit(), 0);
    container::CRecordingPlugin plugin("Alpha");
    {
        AllocationFault fault(1);  // the plug-in map's new entry
        // 0 means no send ID was given out. The slot taken for it has to go back, or the pool
        // below would show 999 free instead of 1000.
        EXPECT_EQ(channel->RegisterBiz(&plugin), 0);
    }
    EXPECT_EQ(channel->GetRelay().Registry().Pool()->Free(), 1000);
    EXPECT_EQ(channel->RegisterBiz(&plugin), MakeSendId(1, 1, true)) << "slot 1 again, given back once";
    channel->Release();
}

}  // namespace
}  // namespace qv
