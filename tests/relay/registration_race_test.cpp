// Registration under hostile concurrency, through the loaded library: the
// same plug-in registered from two threads while it comes and goes, and
// answer delivery while other plug-ins register and unregister without
// pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "container/recording_plugin.h"
#include "tests/support/contract.h"
#include "tests/support/flow_channel.h"
#include "tests/support/gbk.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds of every churn loop: whichever comes first.
constexpr int kChurnCycles = 100000;
constexpr auto kChurnTime = std::chrono::seconds(2);

// Send IDs by plug-in name, as the registration notices in `output` show them.
std::map<std::string, std::set<int32_t>> RegisteredIds(const std::string& output) {
    const std::string marker = " Registered" + Gbk("，") + "sendID: ";
    const std::string cancelled = " Cancel";
    std::map<std::string, std::set<int32_t>> ids;
    std::size_t lineStart = 0;
    while (lineStart < output.size()) {
        std::size_t lineEnd = output.find('\n', lineStart);
        lineEnd = lineEnd == std::string::npos ? output.size() : lineEnd;
        const std::string line = output.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t at = line.find(marker);
        if (at == std::string::npos ||
            (at >= cancelled.size() && line.compare(at - cancelled.size(), cancelled.size(), cancelled) == 0)) {
            continue;
        }
        ids[line.substr(0, at)].insert(std::stoi(line.substr(at + marker.size())));
    }
    return ids;
}

class RegistrationRace : public FlowChannel {
protected:
    // Runs `cycle` on its own thread until the churn bounds or `stop`.
    std::thread Churn(std::function<void()> cycle) {
        return std::thread([this, cycle = std::move(cycle)] {
            const auto deadline = Clock::now() + kChurnTime;
            for (int i = 0; i < kChurnCycles && !m_stop.load() && Clock::now() < deadline; ++i) {
                cycle();
            }
        });
    }
    std::atomic<bool> m_stop{false};
};

TEST_F(RegistrationRace, RegisteringAPluginThatComesAndGoesAnswersOnlyItsOwnSendIds) {
    constexpr int kRegistrars = 6;
    StartReady();
    container::CRecordingPlugin same("Same");
    container::CRecordingPlugin other("Other");
    std::vector<std::vector<int32_t>> sameAnswers(kRegistrars + 1);

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    // One thread lets the plug-in come and go, and registers another one
    // right after, so that the map node it frees is soon that one's.
    threads.push_back(Churn([&] {
        const int32_t sendId = biz->RegisterBiz(&same);
        sameAnswers[0].push_back(sendId);
        biz->UnregisterBiz(sendId);
        biz->UnregisterBiz(biz->RegisterBiz(&other));
    }));
    for (int i = 1; i <= kRegistrars; ++i) {
        threads.push_back(
            Churn([this, &same, &answers = sameAnswers[i]] { answers.push_back(biz->RegisterBiz(&same)); }));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::map<std::string, std::set<int32_t>> registered = RegisteredIds(testing::internal::GetCapturedStdout());

    ASSERT_EQ(registered.count("Same"), 1u);
    const std::set<int32_t>& sameIds = registered.at("Same");
    for (const std::vector<int32_t>& answers : sameAnswers) {
        for (const int32_t sendId : answers) {
            ASSERT_EQ(sameIds.count(sendId), 1u) << sendId << " was never this plug-in's send ID";
        }
    }
    biz->UnregisterBiz(biz->RegisterBiz(&same));
}

// One plug-in sends and is answered at once, one request at a time, while
// other plug-ins register and unregister on eight threads without pause.
// Delivery must not wait for them, nor they for each other for long. The
// slowest answer and the slowest registration are printed; only a stall
// beyond the hang guard fails.
class DeliveryUnderChurn : public RegistrationRace, public ::testing::WithParamInterface<bool> {};

TEST_P(DeliveryUnderChurn, AnswersAndRegistrationsKeepMovingWhilePluginsComeAndGo) {
    constexpr int kChurners = 8;
    constexpr int kSends = 500;
    constexpr auto kStall = std::chrono::seconds(1);
    StartReady();
    if (GetParam()) {
        Manage(kStartFilter);  // the send path looks the sender's name up
    }
    container::CRecordingPlugin sender("Sender");
    const int32_t sendId = biz->RegisterBiz(&sender);

    testing::internal::CaptureStdout();
    std::vector<std::unique_ptr<container::CRecordingPlugin>> plugins;
    std::vector<Clock::duration> slowestWriter(kChurners, Clock::duration::zero());
    std::vector<std::thread> churners;
    for (int i = 0; i < kChurners; ++i) {
        plugins.push_back(std::make_unique<container::CRecordingPlugin>("Churn" + std::to_string(i)));
        churners.push_back(Churn([this, plugin = plugins.back().get(), &slowest = slowestWriter[i]] {
            const auto start = Clock::now();
            const int32_t id = biz->RegisterBiz(plugin);
            const auto registered = Clock::now();
            biz->UnregisterBiz(id);
            slowest = std::max({slowest, registered - start, Clock::now() - registered});
        }));
    }
    Clock::duration slowestAnswer = Clock::duration::zero();
    for (int i = 0; i < kSends; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(biz->ASYSend(NewMessage(), sendId), 0);
        ASSERT_TRUE(sender.AwaitReceived(static_cast<std::size_t>(i) + 1, kHangGuardMs));
        slowestAnswer = std::max(slowestAnswer, Clock::now() - start);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1));
    }
    m_stop.store(true);
    for (std::thread& churner : churners) {
        churner.join();
    }
    testing::internal::GetCapturedStdout();

    const auto slowestRegistration = *std::max_element(slowestWriter.begin(), slowestWriter.end());
    const auto us = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    std::printf("tracing %s: slowest answer %lld us, slowest registration call %lld us\n", GetParam() ? "on" : "off",
                us(slowestAnswer), us(slowestRegistration));
    EXPECT_LT(slowestAnswer, kStall);
    EXPECT_LT(slowestRegistration, kStall);
    biz->UnregisterBiz(sendId);
}

INSTANTIATE_TEST_SUITE_P(Tracing, DeliveryUnderChurn, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace qvtest
