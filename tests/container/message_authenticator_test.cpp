// The authentication code of NATS requests and answers: known answers that
// pin its input's layout, what it binds (direction, subject, payload), key
// rotation, and the header on a client message.
#include "container/nats/message_authenticator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/nats/nats_library.h"

namespace {

using container::CMessageAuthenticator;
using Direction = CMessageAuthenticator::Direction;
using Verdict = CMessageAuthenticator::Verdict;
using Key = std::vector<unsigned char>;

// Makes a 32-byte key that counts up from first: KeyOf(0) is 0 to 31, KeyOf(100) is 100 to 131.
// The cast lets values above 255 wrap to 0, which happens when first is above 224.
Key KeyOf(unsigned char first) {
    Key key(32);
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(first + i);
    }
    return key;
}

// Signs and returns the code as a string. The failure check is an EXPECT because ASSERT can only
// be used in functions returning void. The conversion from mac.data() reads up to a terminating
// zero, so Sign has to end its text inside the buffer.
std::string SignedBy(const CMessageAuthenticator& signer, Direction direction, const std::string& subject,
                     const std::string& payload) {
    CMessageAuthenticator::MacText mac{};
    EXPECT_TRUE(signer.Sign(direction, subject, payload, mac));
    return mac.data();
}

// Computed apart from this code, with the key 00 01 … 1f:
//   printf '%s\0\0\0\0\020qv.inbox.node1.3hello' "qv request" > input
//   openssl dgst -sha256 -mac HMAC -macopt hexkey:000102…1e1f input
// and likewise with "qv answer".
TEST(MessageAuthenticator, CodesMatchAnIndependentHmacOfTheDocumentedInput) {
    // Both rows share the subject and payload; only the direction label in the input differs, and
    // that alone changes the whole code.
    const struct {
        Direction direction;
        const char* mac;
    } cases[] = {
        {Direction::kRequest, "cf37210c48c900f792d2e7bd28d081cf2cf54fc5931bf732555216eede254d4b"},
        {Direction::kAnswer, "f080f26630daf5373cf66b4bf7b63c9b3ba896e28192d8aa70b409229457c0b4"},
    };
    const CMessageAuthenticator authenticator({KeyOf(0)});
    ASSERT_TRUE(authenticator.Ok());
    for (const auto& known : cases) {
        // The known codes are in lower case and Sign writes upper case, so the expected text is
        // converted before comparing.
        std::string upper = known.mac;
        for (char& digit : upper) {
            // toupper is undefined for negative values other than EOF, and plain char may be
            // signed, hence the cast to unsigned char first.
            digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
        }
        EXPECT_EQ(SignedBy(authenticator, known.direction, "qv.inbox.node1.3", "hello"), upper);
        EXPECT_EQ(authenticator.Check(known.direction, "qv.inbox.node1.3", "hello", known.mac), Verdict::kAuthentic)
            << "lower-case digits are accepted too";
    }
}

// Takes two valid codes and presents them with one thing changed at a time. A code must not be
// usable for any other message, direction or receiver.
TEST(MessageAuthenticator, ACodeVerifiesOnlyForItsDirectionSubjectAndPayload) {
    const CMessageAuthenticator authenticator({KeyOf(0)});
    // The explicit length keeps the zero byte and what follows; built from the literal alone, the
    // string would end after two bytes.
    const std::string payload("\x93\x01\x00\x91", 4);
    const std::string request = SignedBy(authenticator, Direction::kRequest, "qv.inbox.a.1", payload);
    const std::string answer = SignedBy(authenticator, Direction::kAnswer, "qv.inbox.a.1", payload);
    EXPECT_NE(request, answer);
    // The mac member is a reference to request or answer, which outlive the table. In the last row
    // subject and payload join to the same bytes as the original, "qv.inbox.a." and "1" against
    // "qv.inbox.a.1". Only the subject's length, 11 against 12, keeps them apart, so the signed
    // input must contain it.
    const struct {
        const char* what;
        Direction direction;
        std::string subject;
        std::string payload;
        const std::string& mac;
        Verdict verdict;
    } cases[] = {
        {"the request itself", Direction::kRequest, "qv.inbox.a.1", payload, request, Verdict::kAuthentic},
        {"the answer itself", Direction::kAnswer, "qv.inbox.a.1", payload, answer, Verdict::kAuthentic},
        {"a request echoed as its answer", Direction::kAnswer, "qv.inbox.a.1", payload, request, Verdict::kWrong},
        {"an answer reflected as a request", Direction::kRequest, "qv.inbox.a.1", payload, answer, Verdict::kWrong},
        {"an answer sent to another inbox", Direction::kAnswer, "qv.inbox.b.1", payload, answer, Verdict::kWrong},
        {"an answer sent to another channel", Direction::kAnswer, "qv.inbox.a.11", payload, answer, Verdict::kWrong},
        {"another payload", Direction::kAnswer, "qv.inbox.a.1", payload + "x", answer, Verdict::kWrong},
        {"subject and payload split elsewhere", Direction::kAnswer, "qv.inbox.a.", "1" + payload, answer,
         Verdict::kWrong},
    };
    for (const auto& attempt : cases) {
        EXPECT_EQ(authenticator.Check(attempt.direction, attempt.subject, attempt.payload, attempt.mac.c_str()),
                  attempt.verdict)
            << attempt.what;
    }
}

// A null pointer stands for an absent code and has its own verdict; a code that is present but
// malformed counts as wrong.
TEST(MessageAuthenticator, MissingOrMalformedCodesAreTold) {
    const CMessageAuthenticator authenticator({KeyOf(0)});
    const std::string right = SignedBy(authenticator, Direction::kAnswer, "s", "p");
    EXPECT_EQ(authenticator.Check(Direction::kAnswer, "s", "p", nullptr), Verdict::kMissing);
    // Besides texts that are too short or too long, three have the full 64 characters but not all
    // hexadecimal digits. The ':' is the character right after '9', which a careless range check
    // would accept as a digit.
    for (const std::string& malformed : {std::string(), right.substr(2), right + "00", "zz" + right.substr(2),
                                         right.substr(0, 62) + ":" + right.substr(63), std::string(64, ' ')}) {
        EXPECT_EQ(authenticator.Check(Direction::kAnswer, "s", "p", malformed.c_str()), Verdict::kWrong)
            << "'" << malformed << "'";
    }
}

// Follows a key change across nodes. Each node first learns the new key as its second, and only
// then is the order swapped so that the new key signs. In between, nodes at neighbouring steps
// understand each other.
TEST(MessageAuthenticator, RotationSignsWithTheFirstKeyAndAcceptsEither) {
    const CMessageAuthenticator oldKey({KeyOf(0)});
    const CMessageAuthenticator newKey({KeyOf(100)});
    const CMessageAuthenticator rotatingIn({KeyOf(0), KeyOf(100)});
    const CMessageAuthenticator rotatedOut({KeyOf(100), KeyOf(0)});
    ASSERT_EQ(rotatingIn.KeyCount(), 2u);
    // Signer and checker are references to the authenticators above, so the table copies no keys.
    const struct {
        const char* what;
        const CMessageAuthenticator& signer;
        const CMessageAuthenticator& checker;
        Verdict verdict;
    } cases[] = {
        {"old key to a node rotating in", oldKey, rotatingIn, Verdict::kAuthentic},
        {"new key to a node rotating in", newKey, rotatingIn, Verdict::kAuthentic},
        {"rotating in to the old key", rotatingIn, oldKey, Verdict::kAuthentic},
        {"rotated out to the old key", rotatedOut, rotatingIn, Verdict::kAuthentic},
        {"rotated out to a node with only the old key", rotatedOut, oldKey, Verdict::kWrong},
        {"old key to a node with only the new key", oldKey, newKey, Verdict::kWrong},
    };
    // Each row signs on one node and checks on the other. A node that has swapped its order signs
    // with the new key, so one still holding only the old key answers kWrong: the swap has to wait
    // until the new key is known everywhere.
    for (const auto& step : cases) {
        const std::string mac = SignedBy(step.signer, Direction::kAnswer, "s", "p");
        EXPECT_EQ(step.checker.Check(Direction::kAnswer, "s", "p", mac.c_str()), step.verdict) << step.what;
    }
}

// One or two keys are usable, nothing else. An empty key spoils the set even when the first key is
// good.
TEST(MessageAuthenticator, NoKeyOrMoreThanTwoOrAnEmptyOneIsNotUsable) {
    EXPECT_FALSE(CMessageAuthenticator({}).Ok());
    EXPECT_FALSE(CMessageAuthenticator({KeyOf(0), KeyOf(1), KeyOf(2)}).Ok());
    EXPECT_FALSE(CMessageAuthenticator({KeyOf(0), Key()}).Ok());
    const CMessageAuthenticator unusable({});
    CMessageAuthenticator::MacText mac{};
    // An unusable authenticator refuses to sign, so a sender that skipped Ok() still learns of it
    // from the result.
    EXPECT_FALSE(unusable.Sign(Direction::kAnswer, "s", "p", mac));
}

// The header on a client message: a request binds its reply subject, an
// answer the subject it went to.
TEST(MessageAuthenticator, ClientMessagesCarryTheCodeInTheirHeader) {
    // Declared before the messages are made, so it is destroyed after the last natsMsg call of
    // this test.
    container::CNatsLibrary library;
    const CMessageAuthenticator authenticator({KeyOf(0)});
    const std::string payload = "answer bytes";
    // The request code is made over the reply subject, not over "qv.requests", because the reply
    // subject is what Check reads from a request.
    const std::string requestMac = SignedBy(authenticator, Direction::kRequest, "qv.inbox.a.1", payload);
    const std::string answerMac = SignedBy(authenticator, Direction::kAnswer, "qv.inbox.a.1", payload);
    // With kRequest, Check takes the message's reply subject; with kAnswer, its own subject. The
    // last row carries a request's code to its reply subject, so subject and payload both match
    // and only the direction makes it wrong.
    const struct {
        const char* what;
        const char* subject;
        const char* reply;
        const char* mac;  // null: no header
        Direction direction;
        Verdict verdict;
    } cases[] = {
        {"a request", "qv.requests", "qv.inbox.a.1", requestMac.c_str(), Direction::kRequest, Verdict::kAuthentic},
        {"a request to another reply subject", "qv.requests", "qv.inbox.b.1", requestMac.c_str(), Direction::kRequest,
         Verdict::kWrong},
        {"an answer", "qv.inbox.a.1", nullptr, answerMac.c_str(), Direction::kAnswer, Verdict::kAuthentic},
        {"an answer without the header", "qv.inbox.a.1", nullptr, nullptr, Direction::kAnswer, Verdict::kMissing},
        {"a request echoed to its reply subject", "qv.inbox.a.1", nullptr, requestMac.c_str(), Direction::kAnswer,
         Verdict::kWrong},
    };
    for (const auto& message : cases) {
        natsMsg* made = nullptr;
        ASSERT_EQ(
            natsMsg_Create(&made, message.subject, message.reply, payload.data(), static_cast<int>(payload.size())),
            NATS_OK);
        // Without a code no header is set at all, which is the case that must give kMissing and
        // not kWrong.
        if (message.mac != nullptr) {
            ASSERT_EQ(natsMsgHeader_Set(made, CMessageAuthenticator::kHeader, message.mac), NATS_OK);
        }
        EXPECT_EQ(authenticator.Check(message.direction, made), message.verdict) << message.what;
        // natsMsg_Create hands the message to its caller, who must destroy it; each round makes a
        // new one.
        natsMsg_Destroy(made);
    }
}

}  // namespace
