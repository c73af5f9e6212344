// The plug-in registry on its own: registration rules, the report order,
// and lookups without a lock while plug-ins come and go.
#include "relay/plugin_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "container/recording_plugin.h"
#include "relay/send_id.h"

namespace qv {
namespace {

// Only guards against a hang; passing never depends on it.
constexpr int32_t kHangGuardMs = 10000;

class PluginRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registry.Allocate(4));
        testing::internal::CaptureStdout();  // the notices
    }
    void TearDown() override { testing::internal::GetCapturedStdout(); }

    PluginRegistry registry;
};

TEST_F(PluginRegistryTest, RegistersByPointerAndForgetsOnFree) {
    container::CRecordingPlugin alpha("Alpha");
    container::CRecordingPlugin beta("Beta");
    EXPECT_EQ(registry.Register(nullptr), 0);
    const int32_t alphaId = registry.Register(&alpha);
    const int32_t betaId = registry.Register(&beta);
    EXPECT_EQ(registry.Register(&alpha), alphaId);
    EXPECT_EQ(registry.Find(alphaId), &alpha);
    EXPECT_EQ(registry.Find(betaId), &beta);
    EXPECT_EQ(registry.Pool()->Free(), 2);

    std::vector<std::pair<int32_t, IBizPlugin*>> visited;
    registry.Visit([&](int32_t sendId, IBizPlugin* plugin) { visited.emplace_back(sendId, plugin); });
    EXPECT_EQ(visited, (std::vector<std::pair<int32_t, IBizPlugin*>>{{alphaId, &alpha}, {betaId, &beta}}));

    EXPECT_TRUE(registry.Unregister(alphaId));
    EXPECT_EQ(registry.Find(alphaId), nullptr);
    EXPECT_TRUE(registry.Unregister(alphaId));
    registry.Free();
    EXPECT_EQ(registry.Find(betaId), nullptr);
    EXPECT_EQ(registry.Register(&alpha), 0) << "no pool after Free";
}

TEST_F(PluginRegistryTest, LookupsFindNothingForForeignOrStaleIds) {
    container::CRecordingPlugin alpha("Alpha");
    const int32_t alphaId = registry.Register(&alpha);
    EXPECT_EQ(registry.Find(0), nullptr);
    EXPECT_EQ(registry.Find(MakeSendId(SlotIndexOf(alphaId), SequenceOf(alphaId) + 1, true)), nullptr);
    EXPECT_EQ(registry.Find(MakeSendId(SlotIndexOf(alphaId), SequenceOf(alphaId), false)), nullptr);
    EXPECT_EQ(registry.Find(MakeSendId(kMaxSlotIndex, 0, true)), nullptr) << "beyond the capacity";
    registry.Unregister(alphaId);
}

TEST_F(PluginRegistryTest, EverySlotIndexUpToTheCapacityFindsItsPlugin) {
    std::vector<std::unique_ptr<container::CRecordingPlugin>> plugins;
    std::vector<uint32_t> slotIndexes;
    for (int i = 0; i < 4; ++i) {
        plugins.push_back(std::make_unique<container::CRecordingPlugin>("P" + std::to_string(i)));
        const int32_t sendId = registry.Register(plugins.back().get());
        ASSERT_NE(sendId, 0);
        slotIndexes.push_back(SlotIndexOf(sendId));
        EXPECT_EQ(registry.Find(sendId), plugins.back().get()) << "slot index " << SlotIndexOf(sendId);
    }
    std::sort(slotIndexes.begin(), slotIndexes.end());
    EXPECT_EQ(slotIndexes, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// A plug-in made and registered on one thread, found by another that only
// knows the send ID it would get: what the finder reads of the plug-in was
// written before the registration, and the lookup's loads must order it so.
// The ThreadSanitizer build sees a lookup that does not.
TEST_F(PluginRegistryTest, PluginFoundWithoutALockIsSeenWhole) {
    const int32_t firstSendId = MakeSendId(1, 0, true);
    std::unique_ptr<container::CRecordingPlugin> plugin;
    std::thread registrar([&] {
        plugin = std::make_unique<container::CRecordingPlugin>("Made elsewhere");
        EXPECT_EQ(registry.Register(plugin.get()), firstSendId);
    });
    IBizPlugin* found = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while ((found = registry.Find(firstSendId)) == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName(), "Made elsewhere");
    registrar.join();
    registry.Unregister(firstSendId);
}

// Each churner registers its own plug-in again and again and shows the send
// ID it holds; a reader looks those IDs up without a lock. Whatever it finds
// must be that churner's plug-in, never one that took the slot since.
TEST_F(PluginRegistryTest, LockFreeLookupsNeverAnswerAnotherPlugin) {
    constexpr int kChurners = 3;
    constexpr int kCycles = 20000;
    std::vector<std::unique_ptr<container::CRecordingPlugin>> plugins;
    std::atomic<int32_t> shown[kChurners] = {};
    std::atomic<int> running{kChurners};
    for (int i = 0; i < kChurners; ++i) {
        plugins.push_back(std::make_unique<container::CRecordingPlugin>("P" + std::to_string(i)));
    }
    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i) {
        churners.emplace_back([&, i] {
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                const int32_t sendId = registry.Register(plugins[i].get());
                shown[i].store(sendId);
                registry.Unregister(sendId);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) {
        for (int i = 0; i < kChurners; ++i) {
            if (IBizPlugin* plugin = registry.Find(shown[i].load())) {
                ASSERT_EQ(plugin, plugins[i].get()) << "churner " << i;
            }
        }
    }
    for (std::thread& churner : churners) {
        churner.join();
    }
    EXPECT_EQ(registry.Pool()->Free(), 4);
}

}  // namespace
}  // namespace qv
