// Container messages and the ledger that proves nothing leaked or was
// released twice.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "container/message.h"
#include "container/message_ledger.h"
#include "container/routing_fields.h"

namespace container {
namespace {

// A message that is not the container's own.
class CForeignMessage final : public IEsbMessage {
public:
    // The answers here carry no meaning; the class only has to be an IEsbMessage of another type,
    // so that CMessage::From can be shown to refuse it.
    int32_t QueryInterface(const char*, IKnown**) noexcept override { return 0; }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 0; }
    IEsbItem* GetItem(int32_t) noexcept override { return nullptr; }
    int32_t ProbeItem(int32_t) noexcept override { return 0; }
    int32_t Prepare(int32_t, int32_t) noexcept override { return 0; }
    int32_t AddTrace(const char*) noexcept override { return 0; }
};

// Follows two messages from creation to release and checks the totals after each step.
TEST(MessageLedger, CountsCreatedReleasedAndLive) {
    CMessageLedger ledger;
    CMessage* first = ledger.Create();
    CMessage* second = ledger.Create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ledger.Created(), 2);
    EXPECT_EQ(ledger.Live(), 2);
    // A live message is already a problem, so Problems() is meant to be read once a flow has
    // finished.
    EXPECT_NE(ledger.Problems(), "");

    EXPECT_EQ(first->Release(), 0);
    // Reading a released message is valid because the ledger keeps its storage.
    EXPECT_TRUE(first->IsReleased());
    EXPECT_FALSE(second->IsReleased());
    EXPECT_EQ(ledger.Released(), 1);
    EXPECT_EQ(ledger.Live(), 1);

    second->Release();
    EXPECT_EQ(ledger.Live(), 0);
    EXPECT_EQ(ledger.DoubleReleases(), 0);
    EXPECT_EQ(ledger.Problems(), "");
}

// The second Release only raises a counter. It must not count as another release, change the
// number of live messages or destroy the notes.
TEST(MessageLedger, SecondReleaseIsCountedAndLeavesTheMessageReadable) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    message->AddTrace("note");
    message->Release();
    message->Release();

    EXPECT_EQ(ledger.Released(), 1);
    EXPECT_EQ(ledger.Live(), 0);
    EXPECT_EQ(ledger.DoubleReleases(), 1);
    // An ASSERT, since the next line would read past the end of an empty vector.
    ASSERT_EQ(message->Notes().size(), 1u);
    EXPECT_EQ(message->Notes()[0], "note");
    EXPECT_EQ(ledger.Problems(), "1 double release(s)");
}

// Either thread may come first, so the test checks the totals and not who won. One release takes
// effect and the other is counted as double.
TEST(MessageLedger, RacingReleasesOfOneMessageReleaseItOnce) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    std::thread other([message] { message->Release(); });
    message->Release();
    // Joined before the counters are read, so that both releases are done.
    other.join();

    EXPECT_EQ(ledger.Released(), 1);
    EXPECT_EQ(ledger.DoubleReleases(), 1);
}

// The same GetItem call is made before and after the release, to show that only the later one
// counts. Three late operations give three uses.
TEST(MessageLedger, OperationsAfterReleaseAreCounted) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    message->GetItem(kRoutingItem);
    message->Release();
    EXPECT_EQ(ledger.UsesAfterRelease(), 0);

    message->GetItem(kRoutingItem);
    message->AddTrace("late");
    message->ProbeItem(1);
    EXPECT_EQ(ledger.UsesAfterRelease(), 3);
    EXPECT_EQ(ledger.Problems(), "3 use(s) after release");
}

// Purge drops the stored messages, which is possible only when nobody can still hold one. While a
// message is live it answers false and drops nothing.
TEST(MessageLedger, PurgeWaitsUntilNoMessageIsLive) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    EXPECT_FALSE(ledger.Purge());
    EXPECT_EQ(ledger.Kept(), 1u);

    message->Release();
    EXPECT_TRUE(ledger.Purge());
    EXPECT_EQ(ledger.Kept(), 0u);
    // Totals and serials carry on after a purge: the next message is number 2, not number 1 again.
    // Positions do start over, so it is found at index 0.
    EXPECT_EQ(ledger.Created(), 1);
    EXPECT_EQ(ledger.Create()->Serial(), 2u);
    ledger.MessageAt(0)->Release();
}

// Serials count from 1 and positions from 0, so the message with serial 2 is at index 1.
TEST(MessageLedger, MessagesKnowTheirSerialAndLedger) {
    CMessageLedger ledger;
    CMessageLedger otherLedger;
    CMessage* first = ledger.Create();
    CMessage* second = ledger.Create();
    EXPECT_EQ(first->Serial(), 1u);
    EXPECT_EQ(second->Serial(), 2u);
    EXPECT_EQ(ledger.MessageAt(1), second);
    EXPECT_EQ(ledger.MessageAt(2), nullptr);
    EXPECT_EQ(&first->Ledger(), &ledger);

    IEsbMessage* asInterface = second;
    // From turns the interface pointer back into the container's own message and answers null for
    // any other implementation, so callers must check its result.
    EXPECT_EQ(CMessage::From(asInterface), second);
    CForeignMessage foreign;
    EXPECT_EQ(CMessage::From(&foreign), nullptr);

    CMessage* elsewhere = otherLedger.Create();
    EXPECT_EQ(&elsewhere->Ledger(), &otherLedger);
    for (CMessage* message : {first, second, elsewhere}) {
        message->Release();
    }
}

// GetItem creates an item on first use and returns the same one later; FindItem only looks and
// answers null for a tag never asked for.
TEST(Message, ItemsKeepIndexedValuesPerTag) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    IEsbItem* routing = message->GetItem(kRoutingItem);
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(message->GetItem(kRoutingItem), routing);
    EXPECT_NE(message->GetItem(kAnswerKindItem), routing);

    EXPECT_EQ(routing->SetString("server#1", kRoutingServerKey), 0);
    EXPECT_EQ(routing->SetInt(12345, kRoutingSendId), 0);
    // A refused Set leaves the index unset, which Has confirms below.
    EXPECT_EQ(routing->SetString(nullptr, kRoutingChannelName), -1);

    const CItem* stored = message->FindItem(kRoutingItem);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetString(kRoutingServerKey), "server#1");
    EXPECT_FALSE(stored->Has(kRoutingChannelName));
    // FindInt and GetString tell an absent value from a stored one; GetInt on the interface
    // cannot, since it gives 0 for a text, an unset index and a stored 0 alike.
    EXPECT_EQ(stored->FindInt(kRoutingSendId), 12345);
    EXPECT_EQ(routing->GetInt(kRoutingSendId), 12345);
    EXPECT_EQ(routing->GetInt(kRoutingServerKey), 0) << "a text reads as 0";
    EXPECT_EQ(routing->GetInt(7), 0) << "an unset index reads as 0";
    EXPECT_EQ(message->FindItem(kAnswerStateItem), nullptr);

    // Overwrites a text with a number. The old text must be gone, not hidden under the same index.
    routing->SetInt(4, kRoutingServerKey);
    EXPECT_EQ(stored->GetString(kRoutingServerKey), std::nullopt) << "the last Set decides the kind";
    message->Release();
}

// An item has a fixed number of values and only two places for texts, and a message a fixed number
// of items. The test fills each limit and checks that a refusal changes nothing.
TEST(Message, FullItemsAndMessagesRefuseWithoutLosingWhatTheyHold) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    IEsbItem* item = message->GetItem(kRoutingItem);
    const std::string longest(CItem::kMaxTextLength, 'k');
    // One character above the limit is refused whole, not cut short.
    EXPECT_EQ(item->SetString((longest + "x").c_str(), 1), -1) << "too long";
    EXPECT_EQ(item->SetString(longest.c_str(), 1), 0);
    EXPECT_EQ(item->SetString("name", 2), 0);
    EXPECT_EQ(item->SetString("third", 3), -1) << "no text slot left";
    EXPECT_EQ(item->SetString("renamed", 2), 0) << "a text index reuses its slot";
    // Indexes 1 and 2 hold texts; 3 up to kValueCapacity fill the rest.
    const auto pastCapacity = static_cast<int32_t>(CItem::kValueCapacity) + 1;
    // Two texts and the numbers at 3 up to kValueCapacity make exactly kValueCapacity values, so
    // the next new index is refused.
    for (int32_t index = 3; index < pastCapacity; ++index) {
        EXPECT_EQ(item->SetInt(index, index), 0);
    }
    EXPECT_EQ(item->SetInt(1, pastCapacity), -1) << "no index left";
    // Index 1 turns from text to number, which frees its text place. Index 3 then turns from
    // number to text and takes it, where the same index was refused above.
    EXPECT_EQ(item->SetInt(9, 1), 0) << "a present index can still change";
    EXPECT_EQ(item->SetString("again", 3), 0) << "the slot freed by index 1 is reused";

    const CItem* stored = message->FindItem(kRoutingItem);
    EXPECT_EQ(stored->FindInt(1), 9);
    EXPECT_EQ(stored->GetString(2), "renamed");
    EXPECT_EQ(stored->GetString(3), "again");
    EXPECT_FALSE(stored->Has(pastCapacity));

    // Together with kRoutingItem, which must lie outside this range, these tags fill all
    // kItemCapacity places.
    for (int32_t tag = 1; tag < static_cast<int32_t>(CMessage::kItemCapacity); ++tag) {
        EXPECT_NE(message->GetItem(tag), nullptr);
    }
    EXPECT_EQ(message->GetItem(-1), nullptr) << "no room for another tag";
    EXPECT_EQ(message->FindItem(-1), nullptr);
    // The first item is still at the same address after the message has filled up, so pointers
    // from GetItem stay good.
    EXPECT_EQ(message->GetItem(kRoutingItem), item);
    message->Release();
}

// Notes can miss the inline store for two reasons: being too long or finding no place left. Both
// occur here, with inline notes before and between, and Notes() must still give them in the order
// they were added.
TEST(Message, NotesBeyondTheInlineOnesKeepTheirOrder) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    const std::string tooLong(CMessage::kMaxInlineNote + 1, 'n');
    std::vector<std::string> expected{"first", tooLong};
    for (size_t i = 0; i < CMessage::kInlineNoteCount; ++i) {
        expected.push_back("short " + std::to_string(i));
    }
    for (const std::string& note : expected) {
        EXPECT_EQ(message->AddTrace(note.c_str()), 0);
    }
    EXPECT_EQ(message->Notes(), expected);
    message->Release();
}

// Withholding a tag makes GetItem fail for it alone, which lets a test play a message that lacks
// an item.
TEST(Message, WithheldItemAnswersNull) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    message->WithholdItem(kRoutingItem);
    EXPECT_EQ(message->GetItem(kRoutingItem), nullptr);
    EXPECT_NE(message->GetItem(kAnswerKindItem), nullptr);
    message->Release();
}

TEST(Message, RecordsNotesProbesAndPrepareCalls) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    message->AddTrace("first");
    message->AddTrace("second");
    // A null note is refused and leaves no entry, as the list of two below shows.
    EXPECT_EQ(message->AddTrace(nullptr), -1);
    message->ProbeItem(52);
    message->ProbeItem(53);
    message->Prepare(2, 2);

    // The parentheses around the vector keep the macro from taking its commas as separators
    // between arguments.
    EXPECT_EQ(message->Notes(), (std::vector<std::string>{"first", "second"}));
    // Probes are counted, but only the last value is kept, whereas each Prepare call is recorded
    // with both arguments.
    EXPECT_EQ(message->ProbeCount(), 2);
    EXPECT_EQ(message->LastProbe(), 53);
    EXPECT_EQ(message->PrepareCalls(), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
    message->Release();
}

TEST(Message, QueryInterfaceAnswersNothing) {
    CMessageLedger ledger;
    CMessage* message = ledger.Create();
    IKnown* answer = message;
    EXPECT_EQ(message->QueryInterface("qv", &answer), 0);
    EXPECT_EQ(answer, nullptr);
    // A null result pointer must be tolerated, not written through.
    EXPECT_EQ(message->QueryInterface("qv", nullptr), 0);
    // AddRef answers 1 without counting, so a single Release still ends the message.
    EXPECT_EQ(message->AddRef(), 1);
    EXPECT_EQ(ledger.Live(), 1) << "AddRef does not keep a message alive";
    message->Release();
}

// A message ends by release, by hand-over to the router or by hand-over to the plugin. All three
// make it no longer live, and none is a problem by itself.
TEST(MessageLedger, EachMessageEndsExactlyOnceWhicheverWay) {
    CMessageLedger ledger;
    CMessage* toRouter = ledger.Create();
    CMessage* toPlugin = ledger.Create();
    CMessage* released = ledger.Create();
    EXPECT_TRUE(toRouter->HandOver(MessageState::kHandedToRouter));
    EXPECT_TRUE(toPlugin->HandOver(MessageState::kHandedToPlugin));
    released->Release();
    EXPECT_EQ(ledger.Live(), 0);
    EXPECT_EQ(ledger.Problems(), "");

    // Every second move is counted, whatever the first one was.
    EXPECT_FALSE(toRouter->HandOver(MessageState::kHandedToPlugin));
    // Two late hand-overs and one late release: the ledger counts them by what was attempted
    // second, and the first ending stays as the message's state.
    EXPECT_FALSE(released->HandOver(MessageState::kHandedToRouter));
    toPlugin->Release();
    EXPECT_EQ(ledger.SecondHandOvers(), 2);
    EXPECT_EQ(ledger.DoubleReleases(), 1);
    EXPECT_EQ(toRouter->State(), MessageState::kHandedToRouter);
    EXPECT_NE(ledger.Problems(), "");
}

// The ledger is the oracle of every flow test: each kind of misuse, done
// alone, is named on its own; done together, all are named at once.
TEST(MessageLedger, ProblemsNameEachKindOfMisuse) {
    // The misuses are lambdas without captures, so they convert to plain function pointers. The
    // report is compared whole, which also pins that kinds with a count of zero are left out.
    const struct {
        const char* name;
        void (*misuse)(CMessageLedger&);
        const char* problems;
    } kCases[] = {
        {"nothing wrong", [](CMessageLedger& ledger) { ledger.Create()->Release(); }, ""},
        {"leak", [](CMessageLedger& ledger) { ledger.Create(); }, "1 message(s) still live"},
        {"second release",
         [](CMessageLedger& ledger) {
             CMessage* message = ledger.Create();
             message->Release();
             message->Release();
         },
         "1 double release(s)"},
        {"release after a hand-over",
         [](CMessageLedger& ledger) {
             CMessage* message = ledger.Create();
             // Once handed over, the message belongs to the receiver, so the sender's Release
             // counts as a double one even though no Release came before.
             message->HandOver(MessageState::kHandedToRouter);
             message->Release();
         },
         "1 double release(s)"},
        {"second hand-over",
         [](CMessageLedger& ledger) {
             CMessage* message = ledger.Create();
             message->HandOver(MessageState::kHandedToRouter);
             message->HandOver(MessageState::kHandedToPlugin);
         },
         "1 second hand-over(s)"},
        {"hand-over after release",
         [](CMessageLedger& ledger) {
             CMessage* message = ledger.Create();
             // The same two moves in the other order are reported as a second hand-over, because
             // the later move gives the name.
             message->Release();
             message->HandOver(MessageState::kHandedToRouter);
         },
         "1 second hand-over(s)"},
        {"use after release",
         [](CMessageLedger& ledger) {
             CMessage* message = ledger.Create();
             message->Release();
             message->AddTrace("late");
         },
         "1 use(s) after release"},
        {"every kind at once",
         [](CMessageLedger& ledger) {
             // Two messages are needed: this one stays live, while the other collects the three
             // kinds that need an ended message.
             ledger.Create();
             CMessage* message = ledger.Create();
             message->Release();
             message->Release();
             message->HandOver(MessageState::kHandedToPlugin);
             message->ProbeItem(1);
         },
         "1 message(s) still live, 1 double release(s), 1 second hand-over(s), 1 use(s) after release"},
    };
    for (const auto& c : kCases) {
        // A new ledger for each case, since the counters add up over a ledger's life.
        CMessageLedger ledger;
        c.misuse(ledger);
        EXPECT_EQ(ledger.Problems(), c.problems) << c.name;
    }
}

// Growing by another slab must not move earlier messages, because callers hold plain pointers to
// them. Each message carries its own number, so a mix-up would show in the content as well as in
// the address.
TEST(MessageLedger, KeepsEveryMessageInOrderAcrossItsSlabs) {
    constexpr size_t kMessages = 1000;  // several slabs
    CMessageLedger ledger;
    std::vector<CMessage*> made;
    for (size_t i = 0; i < kMessages; ++i) {
        made.push_back(ledger.Create());
        made.back()->GetItem(kRoutingItem)->SetInt(static_cast<int32_t>(i), kRoutingSendId);
        // Without recycling, a released message is kept and its place is not used again, so all
        // 1000 remain at their index.
        made.back()->Release();
    }
    ASSERT_EQ(ledger.Kept(), kMessages);
    for (size_t i = 0; i < kMessages; ++i) {
        ASSERT_EQ(ledger.MessageAt(i), made[i]);
        EXPECT_EQ(made[i]->Serial(), i + 1);
        EXPECT_EQ(made[i]->FindItem(kRoutingItem)->FindInt(kRoutingSendId), static_cast<int32_t>(i));
    }
    EXPECT_EQ(ledger.MessageAt(kMessages), nullptr);
}

// Looks for leftovers when storage is used again: long texts, all the items and an item assigned
// from another message.
TEST(Message, LongTextsAndLaterItemsSurviveCopiesAndRecycling) {
    CMessageLedger ledger;
    // The quarantine holds one ended message. Releasing first and then copy pushes first out, so
    // the next Create renews it.
    ledger.EnableRecycling(1);
    const std::string longText(CItem::kMaxTextLength, 'L');
    CMessage* first = ledger.Create();
    first->Item(kRoutingItem).SetString(longText.c_str(), kRoutingServerKey);
    for (int32_t tag = 1; tag < static_cast<int32_t>(CMessage::kItemCapacity); ++tag) {
        first->Item(tag).SetInt(tag, 0);
    }
    CMessage* copy = ledger.Create();
    // Assigns the whole item, so the text at its full permitted length has to come across with
    // nothing cut off.
    copy->Item(kRoutingItem) = *first->FindItem(kRoutingItem);
    EXPECT_EQ(copy->FindItem(kRoutingItem)->GetString(kRoutingServerKey), longText);
    first->Release();
    copy->Release();

    CMessage* renewed = ledger.Create();
    // An ASSERT, because the checks below mean something only if this is the storage that was
    // filled before.
    ASSERT_EQ(renewed, first) << "pushed out of a quarantine of one";
    EXPECT_EQ(renewed->FindItem(kRoutingItem), nullptr);
    IEsbItem* routing = renewed->GetItem(kRoutingItem);
    // A short text goes where the longest one was; the remains of the old text must not show
    // behind it.
    EXPECT_EQ(routing->SetString("short", kRoutingServerKey), 0);
    EXPECT_EQ(renewed->FindItem(kRoutingItem)->GetString(kRoutingServerKey), "short");
    EXPECT_EQ(routing->SetString(longText.c_str(), kRoutingChannelName), 0);
    EXPECT_EQ(renewed->FindItem(kRoutingItem)->GetString(kRoutingChannelName), longText);
    // Each of these items held its own tag number at index 0, none of them 0, so a value that
    // survived would be seen.
    for (int32_t tag = 1; tag < static_cast<int32_t>(CMessage::kItemCapacity); ++tag) {
        EXPECT_EQ(renewed->GetItem(tag)->GetInt(0), 0) << "a renewed item starts empty";
    }
    renewed->Release();
    EXPECT_EQ(ledger.Problems(), "");
}

// With a quarantine of two, first and second fill it, and the release of the third pushes first
// out. The fourth Create then reuses that storage instead of taking new.
TEST(MessageLedger, RecyclingRenewsOnlyMessagesPastTheQuarantine) {
    CMessageLedger ledger;
    ledger.EnableRecycling(2);
    CMessage* first = ledger.Create();
    first->GetItem(kRoutingItem)->SetInt(7, kRoutingSendId);
    first->AddTrace("note");
    first->Release();
    CMessage* second = ledger.Create();
    // Reusing it this early would let a late call on the old pointer hit a live message and go
    // unnoticed.
    EXPECT_NE(second, first) << "the first still sits in the quarantine";
    second->Release();
    ledger.Create()->Release();  // pushes the first out of the quarantine
    CMessage* renewed = ledger.Create();
    EXPECT_EQ(renewed, first);
    // The renewed message gets a new serial, the fourth, although only three messages' worth of
    // storage is kept.
    EXPECT_EQ(renewed->Serial(), 4u);
    EXPECT_FALSE(renewed->HasEnded());
    EXPECT_EQ(renewed->FindItem(kRoutingItem), nullptr);
    EXPECT_TRUE(renewed->Notes().empty());
    renewed->Release();
    EXPECT_EQ(ledger.Kept(), 3u);
    EXPECT_EQ(ledger.Problems(), "");
}

// A recycling ledger keeps an ended message only to catch a late use: its
// long notes, Prepare record and withheld tags go when it ends (each way it
// can end), and a late use is still counted.
TEST(MessageLedger, RecyclingShedsAnEndedMessagesHeapPartsAndStillCatchesALateUse) {
    CMessageLedger ledger;
    // Room for eight, while the loop ends only three messages, so none is renewed and each pointer
    // still means its own ended message.
    ledger.EnableRecycling(8);
    const std::string longNote(CMessage::kMaxInlineNote + 1, 'n');
    // One round for each way to end. Release serves for kReleased, and HandOver takes the two
    // others.
    for (const MessageState end :
         {MessageState::kReleased, MessageState::kHandedToRouter, MessageState::kHandedToPlugin}) {
        CMessage* message = ledger.Create();
        message->AddTrace(longNote.c_str());
        message->Prepare(kRegistrationKind, kRegistrationVariant);
        message->WithholdItem(kRoutingItem);
        if (end == MessageState::kReleased) {
            message->Release();
        } else {
            message->HandOver(end);
        }
        // Still in the quarantine, so still readable here.
        EXPECT_TRUE(message->Notes().empty());
        EXPECT_TRUE(message->PrepareCalls().empty());
        // Read anew in each round because the count grows over the loop. Reading the notes and
        // Prepare calls above adds nothing to it; only AddTrace does, once per round, which makes
        // the three in the final report.
        const int64_t lateUses = ledger.UsesAfterRelease();
        message->AddTrace("late");
        EXPECT_EQ(ledger.UsesAfterRelease(), lateUses + 1);
    }
    EXPECT_EQ(ledger.Problems(), "3 use(s) after release");
}

}  // namespace
}  // namespace container
