// The hex examples of docs/wire-format.md, both ways: each block decodes into
// the message the page describes, and that message, built here, encodes to
// the block's bytes. The blocks are read from the page itself, so the page
// and the code cannot drift apart. A block is fenced as ```hex <name>; on
// each line, text after '#' is a comment and the rest is pairs of hex digits.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "container/answer_maker.h"
#include "container/message.h"
#include "container/nats/wire_form.h"

namespace {

using container::CItem;
using container::CMessage;
using container::CWireForm;
using container::WireError;

constexpr char kBlockOpening[] = "```hex ";
constexpr char kBlockClosing[] = "```";

int HexDigit(char c) {
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= '0' && lower <= '9') {
        return lower - '0';
    }
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The bytes of one line of a block; false when it holds anything but hex
// pairs before its comment.
bool AppendLineBytes(const std::string& line, std::string& bytes) {
    const std::string code = line.substr(0, line.find('#'));
    int high = -1;
    for (const char c : code) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (high >= 0) {
                return false;  // half a byte
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + digit));
            high = -1;
        }
    }
    return high < 0;
}

// Every ```hex block of the page by name; a failure names a bad line.
std::map<std::string, std::string> HexBlocksOf(const std::string& path) {
    std::ifstream page(path);
    EXPECT_TRUE(page.good()) << "cannot read " << path;
    std::map<std::string, std::string> blocks;
    std::string line;
    std::string* open = nullptr;
    for (int number = 1; std::getline(page, line); ++number) {
        if (open == nullptr) {
            if (line.rfind(kBlockOpening, 0) == 0) {
                const std::string name = line.substr(sizeof(kBlockOpening) - 1);
                EXPECT_EQ(blocks.count(name), 0u) << "two blocks named " << name;
                open = &blocks[name];
            }
        } else if (line.rfind(kBlockClosing, 0) == 0) {
            open = nullptr;
        } else {
            EXPECT_TRUE(AppendLineBytes(line, *open)) << path << ":" << number << ": not hex pairs: " << line;
        }
    }
    EXPECT_EQ(open, nullptr) << "a block is not closed";
    return blocks;
}

std::string HexOf(const std::string& bytes) {
    std::ostringstream hex;
    for (const char byte : bytes) {
        constexpr char kDigits[] = "0123456789abcdef";
        const auto value = static_cast<unsigned char>(byte);
        hex << kDigits[value >> 4] << kDigits[value & 15] << ' ';
    }
    return hex.str();
}

// Compares two messages value by value, without the wire form.
void ExpectSameMessage(const CMessage& actual, const CMessage& expected, const std::string& name) {
    EXPECT_EQ(actual.ItemCount(), expected.ItemCount()) << name;
    for (int32_t tag = 0; tag <= CWireForm::kMaxTag; ++tag) {
        const CItem* want = expected.FindItem(tag);
        const CItem* got = actual.FindItem(tag);
        ASSERT_EQ(got != nullptr, want != nullptr) << name << ": item " << tag;
        if (want == nullptr) {
            continue;
        }
        EXPECT_EQ(got->ValueCount(), want->ValueCount()) << name << ": item " << tag;
        for (int32_t index = 0; index <= CWireForm::kMaxIndex; ++index) {
            EXPECT_EQ(got->FindInt(index), want->FindInt(index)) << name << ": item " << tag << " index " << index;
            EXPECT_EQ(got->GetString(index), want->GetString(index)) << name << ": item " << tag << " index " << index;
        }
    }
    EXPECT_EQ(actual.Notes(), expected.Notes()) << name;
}

class WireFormGolden : public ::testing::Test {
protected:
    void SetUp() override { blocks = HexBlocksOf(QV_WIRE_FORMAT_PAGE); }
    void TearDown() override { EXPECT_EQ(factory.Problems(), ""); }

    // The request the page shows: a business item and the routing item the
    // channel stamps, and one trace note.
    CMessage& NewRequest() {
        CMessage& request = *CMessage::From(factory.NewMessage());
        request.Item(10).SetInt(7, 0);
        request.Item(10).SetString("order 1001", 1);
        request.Item(100).SetString("srv-a", 1);
        request.Item(100).SetString("biz1", 2);
        request.Item(100).SetInt(42, 3);
        request.AddTrace("from biz1");
        return request;
    }

    // Decodes the block into the message described, and encodes that message
    // into the block's bytes (or `encodesAs`, for a block that is read only).
    void ExpectBothWays(const std::string& name, CMessage& described, const std::string& encodesAs = "") {
        ASSERT_EQ(blocks.count(name), 1u) << "the page has no block named " << name;
        const std::string& bytes = blocks[name];
        const CWireForm::SDecoded decoded = CWireForm::Decode(bytes.data(), bytes.size(), factory);
        EXPECT_EQ(decoded.error, WireError::kNone) << name << ": " << container::WireErrorText(decoded.error);
        if (decoded.message != nullptr) {
            ExpectSameMessage(*CMessage::From(decoded.message), described, name);
            decoded.message->Release();
        }
        std::string form;
        EXPECT_TRUE(CWireForm::Encode(described, form)) << name;
        const std::string& want = encodesAs.empty() ? bytes : blocks[encodesAs];
        EXPECT_EQ(HexOf(form), HexOf(want)) << name << " encodes differently";
        described.Release();
    }

    container::CMessageFactory factory;
    container::CAnswerMaker maker{factory};
    std::map<std::string, std::string> blocks;
};

TEST_F(WireFormGolden, TheRequestAndItsAnswer) {
    CMessage& request = NewRequest();
    // The answer a responder makes: the request's routing item, nothing else.
    CMessage& answer = *CMessage::From(maker.AnswerTo(&request));
    ExpectBothWays("request", request);
    ExpectBothWays("answer", answer);
}

TEST_F(WireFormGolden, TheRequestWrittenWithStrReadsAsTheSameMessage) {
    ExpectBothWays("request-with-str", NewRequest(), "request");
}

TEST_F(WireFormGolden, TheRegistrationAnswer) {
    ExpectBothWays("registration-answer", *CMessage::From(maker.RegistrationAnswer()));
}

}  // namespace
