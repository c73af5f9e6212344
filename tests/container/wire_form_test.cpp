// The wire form: what survives a round trip, and what strict decoding
// refuses. The fuzz corpus (fuzz/corpus/fuzz_wire_decode) holds the same
// kinds of payloads as files.
#include <gtest/gtest.h>

#include <string>

#include "container/message.h"
#include "container/nats/wire_form.h"

namespace {

using container::CMessage;
using container::CWireForm;
using container::WireError;
using namespace std::string_literals;

// Each case builds a message through the factory, turns it into bytes with FormOf, feeds bytes to
// Decode, and compares messages, errors or bytes. Messages are handed out as references but not
// owned by the fixture: the test must Release each one it creates or gets from a successful
// decode. The factory is shared by both directions within a test, and gtest builds a fresh
// fixture, hence a fresh factory, for the next test.
class WireForm : public ::testing::Test {
protected:
    // Runs after the body even when an ASSERT left it early, so the factory is questioned at the
    // end of every test here.
    void TearDown() override { EXPECT_EQ(factory.Problems(), ""); }

    CMessage& NewMessage() { return *CMessage::From(factory.NewMessage()); }
    // A refused encoding is recorded as a failure but does not stop the caller, which then goes on
    // with whatever the string holds.
    std::string FormOf(const CMessage& message) {
        std::string form;
        EXPECT_TRUE(CWireForm::Encode(message, form));
        return form;
    }
    // The length is passed along with the pointer, so payloads with NUL bytes inside reach the
    // decoder whole.
    CWireForm::SDecoded Decode(const std::string& form) { return CWireForm::Decode(form.data(), form.size(), factory); }

    container::CMessageFactory factory;
};

TEST_F(WireForm, ItemsTextsInCodePage936AndNotesSurviveARoundTrip) {
    CMessage& original = NewMessage();
    const std::string gbk = "biz1 Registered\xa3\xac";
    original.Item(100).SetInt(-2147483647, 3);
    original.Item(100).SetString(gbk.c_str(), 2);
    // An empty text is a value of its own and has to come back as one.
    original.Item(100).SetString("", 1);
    original.Item(0).SetInt(2147483647, CWireForm::kMaxIndex);
    original.Item(CWireForm::kMaxTag).SetInt(0, 0);
    original.AddTrace("\xd7\xa2\xb2\xe1 first");
    original.AddTrace("second");
    const std::string form = FormOf(original);
    // Released before decoding, so the copy can be built from the bytes alone.
    original.Release();

    const CWireForm::SDecoded decoded = Decode(form);
    // ASSERT rather than EXPECT, because the next line dereferences the decoded message.
    ASSERT_EQ(decoded.error, WireError::kNone);
    CMessage& copy = *CMessage::From(decoded.message);
    EXPECT_EQ(copy.FindItem(100)->FindInt(3), -2147483647);
    EXPECT_EQ(copy.FindItem(100)->GetString(2), gbk);
    EXPECT_EQ(copy.FindItem(100)->GetString(1), "");
    EXPECT_EQ(copy.FindItem(0)->FindInt(CWireForm::kMaxIndex), 2147483647);
    // The value stored here is 0, so presence is asked for rather than the number.
    EXPECT_TRUE(copy.FindItem(CWireForm::kMaxTag)->Has(0));
    EXPECT_EQ(copy.Notes(), (std::vector<std::string>{"\xd7\xa2\xb2\xe1 first", "second"}));
    // Encoding the copy must give the same bytes again, which also covers what the single checks
    // above leave out.
    EXPECT_EQ(FormOf(copy), form);
    copy.Release();
}

TEST_F(WireForm, StrictDecodingGivesAnErrorAndNoMessage) {
    CMessage& valid = NewMessage();
    valid.Item(100).SetString("server", 1);
    const std::string form = FormOf(valid);
    // Must go before the loop: the ledger check at the end expects no live message at all.
    valid.Release();
    // Payloads are MessagePack: an array of version, items and notes, where an item is a tag with
    // a list of index and value pairs. In "duplicate tag", 93 01 opens the form, 92 announces two
    // items, 92 01 90 is tag 1 without values, twice, and the last 90 is the empty note list. In
    // "tag out of range", cd 01 00 is the number 256.
    const struct {
        const char* name;
        // The s suffix keeps NUL bytes that a plain literal would end at. Some literals are split
        // before a letter such as "a" because a hex escape would otherwise swallow it as another
        // digit.
        std::string payload;
        WireError error;
    } kCases[] = {
        {"empty", "", WireError::kTruncated},
        {"truncated", form.substr(0, form.size() - 2), WireError::kTruncated},
        {"trailing byte", form + '\0', WireError::kMalformed},
        {"oversized", std::string(CWireForm::kMaxPayload + 1, '\x90'), WireError::kTooLarge},
        {"not an array", "\x81\x01\x02"s, WireError::kMalformed},
        {"wrong version", "\x93\x02\x90\x90"s, WireError::kMalformed},
        {"text as a number of another kind", "\x93\x01\x91\x92\x01\x91\x92\x00\xca\x00\x00\x00\x00\x90"s,
         WireError::kMalformed},
        {"NUL inside a str",
         "\x93\x01\x90\x91\xa3"
         "a\0b"s,
         WireError::kOutOfRange},
        {"duplicate tag", "\x93\x01\x92\x92\x01\x90\x92\x01\x90\x90"s, WireError::kMalformed},
        {"two numbers at one index", "\x93\x01\x91\x92\x01\x92\x92\x00\x05\x92\x00\x06\x90"s, WireError::kMalformed},
        {"a number and a text at one index",
         "\x93\x01\x91\x92\x01\x92\x92\x02\x05\x92\x02\xc4\x01"
         "a\x90"s,
         WireError::kMalformed},
        {"tag out of range", "\x93\x01\x91\x92\xcd\x01\x00\x90\x90"s, WireError::kOutOfRange},
        {"NUL inside a text",
         "\x93\x01\x91\x92\x01\x91\x92\x00\xc4\x03"
         "a\0b\x90"s,
         WireError::kOutOfRange},
        {"three texts in one item",
         "\x93\x01\x91\x92\x01\x93\x92\x00\xc4\x01"
         "a\x92\x01\xc4\x01"
         "b\x92\x02\xc4\x01"
         "c\x90"s,
         WireError::kOutOfRange},
        {"nine items",
         "\x93\x01\x99\x92\x00\x90\x92\x01\x90\x92\x02\x90\x92\x03\x90\x92\x04\x90\x92\x05\x90\x92\x06"
         "\x90\x92\x07\x90\x92\x08\x90\x90"s,
         WireError::kOutOfRange},
        {"deep nesting", std::string(40, '\x91'), WireError::kMalformed},
        // Past the unpacker's limits the error is the one a smaller excess gets.
        {"65 notes", "\x93\x01\x90\xdc\x00\x41"s + std::string(65, '\xa0'), WireError::kOutOfRange},
        {"a note of 4097 bytes", "\x93\x01\x90\x91\xc5\x10\x01"s + std::string(CWireForm::kMaxNoteLength + 1, 'n'),
         WireError::kOutOfRange},
        {"a str note of 4097 bytes", "\x93\x01\x90\x91\xda\x10\x01"s + std::string(CWireForm::kMaxNoteLength + 1, 'n'),
         WireError::kOutOfRange},
        {"a map", "\x93\x01\x90\x81\x01\x02"s, WireError::kMalformed},
    };
    for (const auto& c : kCases) {
        const CWireForm::SDecoded decoded = Decode(c.payload);
        EXPECT_EQ(decoded.message, nullptr) << c.name;
        EXPECT_EQ(decoded.error, c.error) << c.name << ": " << container::WireErrorText(decoded.error);
    }
    // Some payloads go wrong only after valid items were read, so this also requires that a decode
    // given up halfway leaves no message behind.
    EXPECT_EQ(factory.Ledger().Live(), 0);
}

// Writers in other languages send texts as str: fixstr, str 8 and str 16
// (a text of 261 bytes, the longest an item keeps) are read as their bytes
// and written back as bin.
TEST_F(WireForm, TextsAndNotesSentAsStrDecodeAndEncodeAsBin) {
    // The hand-written header below gives this length as 01 05, which is 261, so the two must
    // change together.
    const std::string longest(container::CItem::kMaxTextLength, 'k');
    CMessage& expected = NewMessage();
    expected.Item(100).SetString("srv-a", 1);
    expected.Item(100).SetString(longest.c_str(), 2);
    expected.AddTrace("note \xd7\xa2");
    const std::string asBin = FormOf(expected);
    expected.Release();
    // Tag 100 (64) holds two values: a5 is a fixstr of 5 bytes, da 01 05 a str 16 of 261. Then 91
    // opens one note, d9 07 a str 8 of 7 bytes: "note " and two more.
    const std::string asStr =
        "\x93\x01\x91\x92\x64\x92\x92\x01\xa5srv-a\x92\x02\xda\x01\x05"s + longest + "\x91\xd9\x07note \xd7\xa2"s;

    const CWireForm::SDecoded decoded = Decode(asStr);
    ASSERT_EQ(decoded.error, WireError::kNone) << container::WireErrorText(decoded.error);
    CMessage& copy = *CMessage::From(decoded.message);
    EXPECT_EQ(copy.FindItem(100)->GetString(1), "srv-a");
    EXPECT_EQ(copy.FindItem(100)->GetString(2), longest);
    EXPECT_EQ(copy.Notes(), std::vector<std::string>{"note \xd7\xa2"});
    // The copy does not remember that its texts came as str.
    EXPECT_EQ(FormOf(copy), asBin);
    copy.Release();
}

// What the decoder would refuse, or what the form would leave behind, is
// not encoded at all, so no sender publishes a request that cannot arrive
// whole. Up to the limits everything goes.
TEST_F(WireForm, MessagesBeyondTheFormsLimitsAreNotEncoded) {
    const std::string longNote(CWireForm::kMaxNoteLength, 'n');
    // Short enough that a full set of notes, with their headers, stays within the payload limit,
    // which the same number of longest notes exceeds.
    const std::string fittingNote(4000, 'n');
    const struct {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so the prepared notes are
        // passed in as arguments.
        void (*fill)(CMessage&, const std::string& longNote, const std::string& fittingNote);
        bool encodes;
    } kCases[] = {
        {"tag above the range", [](CMessage& m, const std::string&, const std::string&) { m.Item(256).SetInt(1, 0); },
         false},
        {"negative tag", [](CMessage& m, const std::string&, const std::string&) { m.Item(-1).SetInt(1, 0); }, false},
        {"index above the range",
         [](CMessage& m, const std::string&, const std::string&) { m.Item(100).SetInt(1, CWireForm::kMaxIndex + 1); },
         false},
        {"negative index", [](CMessage& m, const std::string&, const std::string&) { m.Item(100).SetInt(1, -1); },
         false},
        {"one note too many",
         [](CMessage& m, const std::string&, const std::string&) {
             // The <= is deliberate: it adds kMaxNotes + 1 notes.
             for (size_t i = 0; i <= CWireForm::kMaxNotes; ++i) {
                 m.AddTrace("n");
             }
         },
         false},
        {"a note too long",
         [](CMessage& m, const std::string& note, const std::string&) { m.AddTrace((note + "n").c_str()); }, false},
        {"the longest notes, as many as allowed, over the payload limit",
         [](CMessage& m, const std::string& note, const std::string&) {
             for (size_t i = 0; i < CWireForm::kMaxNotes; ++i) {
                 m.AddTrace(note.c_str());
             }
         },
         false},
        {"as many notes as allowed, within the payload limit",
         [](CMessage& m, const std::string&, const std::string& note) {
             for (size_t i = 0; i < CWireForm::kMaxNotes; ++i) {
                 m.AddTrace(note.c_str());
             }
         },
         true},
        {"the range's corners",
         [](CMessage& m, const std::string&, const std::string&) {
             // Lowest tag with lowest index, then highest with highest; the cases above step just
             // outside these bounds.
             m.Item(0).SetInt(1, 0);
             m.Item(CWireForm::kMaxTag).SetInt(1, CWireForm::kMaxIndex);
         },
         true},
    };
    for (const auto& c : kCases) {
        // A new message for each case, so one case's items and notes cannot push the next over a
        // limit.
        CMessage& message = NewMessage();
        c.fill(message, longNote, fittingNote);
        std::string form;
        EXPECT_EQ(CWireForm::Encode(message, form), c.encodes) << c.name;
        message.Release();
        // What the encoder accepts must also pass the strict decoder, so the limits of both sides
        // are held together here.
        if (c.encodes) {
            const CWireForm::SDecoded decoded = Decode(form);
            EXPECT_EQ(decoded.error, WireError::kNone) << c.name;
            // EXPECT lets the loop go on after a failed decode, when there may be no message to
            // release.
            if (decoded.message != nullptr) {
                decoded.message->Release();
            }
        }
    }
}

}  // namespace
