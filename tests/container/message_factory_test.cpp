// The message factory: fault plans, the queues it keeps, and FreeQueue
// taking back what the queues still hold.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "container/message_factory.h"

namespace container {
namespace {

// One fault plan and what it should do to a run of calls. The length of failures also decides how
// many calls the test makes.
struct FaultCase {
    const char* name;
    CFaultPlan plan;
    std::vector<bool> failures;  // per call from 1: does it answer null?
};

// Names the plan in GoogleTest's output, since the struct itself has no readable form.
void PrintTo(const FaultCase& param, std::ostream* out) {
    *out << param.name;
}

// A plan gives the number of the failing call, from 1, and whether the calls after it fail too.
// With {2, true} the first call succeeds and calls two, three and four answer null; with {2,
// false} only call two does.
const FaultCase kFaultCases[] = {
    {"NoPlanNeverFails", {}, {false, false, false}},
    {"OnceFailsOnlyTheKthCall", {2, false}, {false, true, false, false}},
    {"PersistentFailsFromTheKthCallOn", {2, true}, {false, true, true, true}},
    {"FirstCallOnce", {1, false}, {true, false}},
};

// Runs one operation under a plan: NewMessage or NewQueue.
struct FaultTarget {
    const char* name;
    // Sets the plan on the one operation under test; the other keeps running without faults.
    std::function<void(CMessageFactory&, CFaultPlan)> arm;
    // Makes one object and hands it back; false when the factory answered null.
    std::function<bool(CMessageFactory&)> makeOne;
};

void PrintTo(const FaultTarget& param, std::ostream* out) {
    *out << param.name;
}

// Each makeOne gives back what it got, so the factory can be checked for leaks after the run. A
// null is never handed back: FreeQueue counts a null as a bad call, and that would show among the
// problems.
const FaultTarget kFaultTargets[] = {
    {"NewMessage", [](CMessageFactory& factory, CFaultPlan plan) { factory.SetNewMessageFault(plan); },
     [](CMessageFactory& factory) {
         IEsbMessage* message = factory.NewMessage();
         if (message != nullptr) {
             message->Release();
         }
         return message != nullptr;
     }},
    {"NewQueue", [](CMessageFactory& factory, CFaultPlan plan) { factory.SetNewQueueFault(plan); },
     [](CMessageFactory& factory) {
         IMsgQueue* queue = factory.NewQueue();
         if (queue == nullptr) {
             return false;
         }
         factory.FreeQueue(queue);
         return true;
     }},
};

class FactoryFaultTest : public ::testing::TestWithParam<std::tuple<FaultCase, FaultTarget>> {};

// One body serves both operations, since the plan must behave the same for messages and queues.
TEST_P(FactoryFaultTest, FailsTheCallsThePlanNames) {
    const auto& [fault, target] = GetParam();
    CMessageFactory factory;
    target.makeOne(factory);  // calls before arming do not count toward the plan
    target.arm(factory, fault.plan);
    for (size_t call = 0; call < fault.failures.size(); ++call) {
        // makeOne answers true on success and failures holds true for a null, hence the negation.
        // The message adds 1 because plans count calls from 1.
        EXPECT_EQ(!target.makeOne(factory), fault.failures[call]) << "call " << call + 1;
    }
    // Refused calls must leave nothing behind: no live message and no queue waiting to be freed.
    EXPECT_EQ(factory.Ledger().Problems(), "");
    EXPECT_EQ(factory.LiveQueues(), 0);
}

// Combine pairs each of the four plans with each of the two operations, eight tests in all.
INSTANTIATE_TEST_SUITE_P(Plans, FactoryFaultTest,
                         ::testing::Combine(::testing::ValuesIn(kFaultCases), ::testing::ValuesIn(kFaultTargets)),
                         [](const auto& info) {
                             // Gives names such as "NewQueue_FirstCallOnce"; the underscore is
                             // allowed in a test name, a blank or a dash is not.
                             return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
                         });

// After the second arming the next call is number one again and succeeds; had the count gone on,
// it would be number two and answer null. The call after that is number two and fails, which
// leaves two calls and one failure.
TEST(MessageFactory, RearmingAPlanRestartsTheCallCount) {
    CMessageFactory factory;
    factory.SetNewMessageFault({2, false});
    factory.NewMessage()->Release();
    factory.SetNewMessageFault({2, false});
    factory.NewMessage()->Release();
    EXPECT_EQ(factory.NewMessage(), nullptr);
    EXPECT_EQ(factory.NewMessageFaults().Failures(), 1);
    EXPECT_EQ(factory.NewMessageFaults().Calls(), 2);
}

// A pushed message belongs to the queue, so freeing the queue must release it. The null entry is
// accepted by the queue but is no message, hence two releases for three pushes.
TEST(MessageFactory, FreeQueueReleasesTheMessagesStillQueued) {
    CMessageFactory factory;
    IMsgQueue* queue = factory.NewQueue();
    queue->Push(factory.NewMessage(), 1);
    queue->Push(nullptr, 2);
    queue->Push(factory.NewMessage(), 3);
    EXPECT_EQ(factory.LiveQueues(), 1);

    factory.FreeQueue(queue);
    EXPECT_EQ(factory.Ledger().Released(), 2);
    EXPECT_EQ(factory.QueuesFreed(), 1);
    EXPECT_EQ(factory.LiveQueues(), 0);
    // The factory keeps the freed queue object, so reading it here is valid.
    EXPECT_TRUE(factory.QueueAt(0)->IsFreed());
    EXPECT_EQ(factory.Problems(), "");
}

// An index stays bound to its queue for the factory's life: freeing the first does not move the
// second up. An index past the end gives null.
TEST(MessageFactory, KeepsItsQueuesInOrderOfCreation) {
    CMessageFactory factory;
    IMsgQueue* first = factory.NewQueue();
    IMsgQueue* second = factory.NewQueue();
    EXPECT_EQ(factory.QueueAt(0), first);
    EXPECT_EQ(factory.QueueAt(1), second);
    EXPECT_EQ(factory.QueueAt(2), nullptr);
    EXPECT_EQ(factory.QueuesCreated(), 2);

    factory.FreeQueue(first);
    EXPECT_EQ(factory.QueueAt(0), first) << "a freed queue stays readable";
    factory.FreeQueue(second);
}

// Of the four calls only the third is good. Null, a queue made elsewhere and a second free each
// add one failure, giving three, while the number of freed queues stays at one.
TEST(MessageFactory, BadFreeQueueCallsAreCountedAndChangeNothing) {
    CMessageFactory factory;
    CMsgQueue notOurs;
    IMsgQueue* queue = factory.NewQueue();
    factory.FreeQueue(nullptr);
    factory.FreeQueue(&notOurs);
    factory.FreeQueue(queue);
    factory.FreeQueue(queue);

    EXPECT_EQ(factory.FreeQueueFailures(), 3);
    EXPECT_EQ(factory.QueuesFreed(), 1);
    EXPECT_EQ(factory.Problems(), "3 bad FreeQueue call(s)");
}

// Collects one of each problem and checks the exact report.
TEST(MessageFactory, ProblemsNameLeaksAndUsesOfFreedQueues) {
    CMessageFactory factory;
    IEsbMessage* message = factory.NewMessage();
    IMsgQueue* freed = factory.NewQueue();
    // Its pointer is dropped on purpose: this is the queue reported as not freed, found again at
    // index 1 below.
    factory.NewQueue();
    factory.FreeQueue(freed);
    // A refused push does not take the message over, so it is still live in the report and still
    // has to be released here.
    EXPECT_NE(freed->Push(message, 0), CMsgQueue::kPushAccepted);
    EXPECT_EQ(freed->Pop(0, nullptr), nullptr);

    EXPECT_EQ(factory.Problems(),
              "1 message(s) still live, 1 queue(s) not freed, 1 push(es) into freed queues, "
              "1 pop(s) from freed queues");
    // Settles what was left open, after the report has been read.
    message->Release();
    factory.FreeQueue(factory.QueueAt(1));
}

// The factory is a plain local object: AddRef and Release answer 1 whatever was called before, and
// QueryInterface clears the pointer it is given.
TEST(MessageFactory, AnswersNoInterfaceAndCountsNoReferences) {
    CMessageFactory factory;
    IKnown* answer = &factory;
    EXPECT_EQ(factory.QueryInterface("com.brenvik.corla.esbmessagefactory", &answer), 0);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(factory.AddRef(), 1);
    EXPECT_EQ(factory.Release(), 1);
}

}  // namespace
}  // namespace container
