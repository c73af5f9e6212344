// Tokens and digests travel as hexadecimal text: what is read back is what
// was written, either case reads, and anything else is refused whole.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "container/nats/request_digest.h"
#include "container/nats/secure_random.h"

namespace qvtest {
namespace {

using container::DecodeHex;

TEST(HexText, WrittenBytesReadBackInEitherCase) {
    std::array<uint8_t, 256> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    std::string text;
    container::AppendHex(bytes.data(), bytes.size(), text);
    ASSERT_EQ(text.substr(0, 8), "00010203");
    ASSERT_EQ(text.substr(text.size() - 4), "feff");
    std::array<uint8_t, 256> read{};
    ASSERT_TRUE(DecodeHex(text, read.data(), read.size()));
    EXPECT_EQ(read, bytes);
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    read.fill(0);
    ASSERT_TRUE(DecodeHex(text, read.data(), read.size()));
    EXPECT_EQ(read, bytes);
}

TEST(HexText, AnythingButExactlyTwoDigitsPerByteIsRefused) {
    std::array<uint8_t, 2> out{};
    for (const std::string_view text : {std::string_view("abc"), std::string_view("abcdef"), std::string_view("ab g"),
                                        std::string_view("0x12"), std::string_view("12 4"),
                                        std::string_view("1\0"
                                                         "23",
                                                         4),
                                        std::string_view("12\xff"
                                                         "3",
                                                         4),
                                        std::string_view("-123"), std::string_view("")}) {
        EXPECT_FALSE(DecodeHex(text, out.data(), out.size())) << '"' << text << '"';
    }
}

TEST(HexText, ADigestReadsBackFromItsText) {
    const std::optional<container::SRequestDigest> digest = container::SRequestDigest::Of("qv.inbox.a.0.x", "payload");
    ASSERT_TRUE(digest);
    const container::SRequestDigest::SHexText text = digest->HexText();
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(std::string(text.data()), digest->Hex());
    EXPECT_EQ(container::SRequestDigest::FromHex(text.data()), digest);
    EXPECT_FALSE(container::SRequestDigest::FromHex(std::string(text.data()).substr(1)));
}

}  // namespace
}  // namespace qvtest
