// The deployment key file: what it may hold, who may read it, and that no
// error text ever shows a byte of it.
#include "container/nats/deployment_key_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace {

using container::CMessageAuthenticator;
using container::LoadDeploymentKeyFile;
using Direction = CMessageAuthenticator::Direction;

// 32 bytes each, as `openssl rand -hex 32` writes them.
const std::string kFirstKey = "5f0c2e9b1d7a4c3e8b6f0a2d4e6c8b0a1c3e5f7a9b0d2c4e6f8a0b2c4d6e8f0a";
// Upper-case digits, where kFirstKey has lower-case ones, so the tests cover both spellings.
const std::string kSecondKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F90";

// GoogleTest builds a new fixture object for each test, so each one works in its own CTempFolder.
class DeploymentKeyFile : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no key file is written under an
    // empty path.
    void SetUp() override { ASSERT_FALSE(folder.Path().empty()); }

    qvtest::CTempFolder folder;
};

// Checks the layouts that are accepted: blanks around a key, CRLF, comment lines and empty lines
// do not change how many keys are counted.
TEST_F(DeploymentKeyFile, OneOrTwoKeysWithCommentsAndBlankLines) {
    const struct {
        const char* what;
        std::string content;
        size_t keys;
    } cases[] = {
        {"one key, no newline", kFirstKey, 1},
        {"one key, CRLF and blanks", "  " + kFirstKey + " \r\n", 1},
        {"two keys among comments", "# signing key\n" + kFirstKey + "\n\n# still accepted\n" + kSecondKey + "\n", 2},
    };
    for (const auto& file : cases) {
        std::string error;
        // Write gets no mode here, so its default must be private to the owner; otherwise the
        // loader would refuse these files for their permissions.
        const auto authenticator = LoadDeploymentKeyFile(folder.Write("key", file.content), error);
        ASSERT_NE(authenticator, nullptr) << file.what << ": " << error;
        EXPECT_EQ(authenticator->KeyCount(), file.keys) << file.what;
    }
}

// The order of the lines decides the roles. Loading the second key alone gives a node that knows
// nothing of the first, which makes visible which key signed.
TEST_F(DeploymentKeyFile, TheFirstKeySignsAndTheSecondIsAccepted) {
    std::string error;
    const auto both = LoadDeploymentKeyFile(folder.Write("both", kFirstKey + "\n" + kSecondKey + "\n"), error);
    const auto second = LoadDeploymentKeyFile(folder.Write("second", kSecondKey), error);
    ASSERT_NE(both, nullptr) << error;
    ASSERT_NE(second, nullptr) << error;
    CMessageAuthenticator::MacText byBoth{};
    CMessageAuthenticator::MacText bySecond{};
    ASSERT_TRUE(both->Sign(Direction::kRequest, "s", "p", byBoth));
    ASSERT_TRUE(second->Sign(Direction::kRequest, "s", "p", bySecond));
    // Wrong, because the pair signed with its first key, which this node does not hold. Had the
    // pair signed with its second key, this would be authentic.
    EXPECT_EQ(second->Check(Direction::kRequest, "s", "p", byBoth.data()), CMessageAuthenticator::Verdict::kWrong);
    EXPECT_EQ(both->Check(Direction::kRequest, "s", "p", bySecond.data()), CMessageAuthenticator::Verdict::kAuthentic);
}

// Goes through the refusals one by one. Each message must give its reason and the path, yet quote
// nothing of the file, since error texts end up in places where a key must not.
TEST_F(DeploymentKeyFile, RefusalsNameTheReasonAndNeverTheContent) {
    const std::string shortKey = kFirstKey.substr(0, 62);      // 31 bytes
    // Two keys of 64 digits and two more digits make 130 digits, which is 65 bytes, one above the
    // limit of 64.
    const std::string longKey = kFirstKey + kFirstKey + "00";  // 65 bytes
    // Exactly 64 characters, the length of a 32-byte key, so only the digits themselves can be the
    // reason for refusing it.
    const std::string notHex = "this-is-my-secret-passphrase-not-hex-digits-at-all-0123456789abc";
    // The modes are octal. The rows that test content use 0600, so that they get past the
    // permission check. The 5000 '#' characters would count as one comment line and give "holds no
    // key"; the size reason shows that the length is judged first.
    const struct {
        const char* what;
        std::string content;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"world-readable", kFirstKey, 0644, "may be read or written by its group or others (mode 0644)"},
        {"group-readable", kFirstKey, 0640, "(mode 0640); refused: make it private with chmod 600"},
        {"group-writable", kFirstKey, 0620, "(mode 0620)"},
        {"empty", "", 0600, "holds no key"},
        {"only comments", "# " + kFirstKey + "\n\n", 0600, "holds no key"},
        {"a key too short", shortKey, 0600, "line 1: not a key of 32 to 64 bytes"},
        {"a key too long", longKey, 0600, "line 1: not a key of 32 to 64 bytes"},
        {"not hexadecimal", "# mine\n" + notHex, 0600, "line 2: not a key"},
        {"three keys", kFirstKey + "\n" + kSecondKey + "\n" + kFirstKey, 0600, "line 3: more than two keys"},
        {"larger than a key file", std::string(5000, '#'), 0600, "larger than 4096 bytes"},
    };
    for (const auto& file : cases) {
        std::string error;
        EXPECT_EQ(LoadDeploymentKeyFile(folder.Write("key", file.content, file.mode), error), nullptr) << file.what;
        EXPECT_NE(error.find(file.reason), std::string::npos) << file.what << ": " << error;
        EXPECT_NE(error.find(folder.Path()), std::string::npos) << file.what << ": the path is named";
        // Looks for the first 16 characters of each secret, so a message quoting only the start of
        // a line is caught as well. longKey begins with kFirstKey and is covered by it.
        for (const std::string& secret : {kFirstKey, kSecondKey, shortKey, notHex}) {
            EXPECT_EQ(error.find(secret.substr(0, 16)), std::string::npos) << file.what << ": " << error;
        }
    }
}

// Neither path leads to a readable file, but the messages differ: one cannot be opened, the other
// is there and is not a regular file.
TEST_F(DeploymentKeyFile, AMissingFileOrAFolderIsRefused) {
    std::string error;
    EXPECT_EQ(LoadDeploymentKeyFile(folder.Path() + "/absent", error), nullptr);
    // The searched text stops after the colon and blank; the system's own reason follows and is
    // left open.
    EXPECT_NE(error.find("cannot open the deployment key file " + folder.Path() + "/absent: "), std::string::npos)
        << error;
    // Emptied so that the text of the first refusal cannot satisfy the next check.
    error.clear();
    EXPECT_EQ(LoadDeploymentKeyFile(folder.Path(), error), nullptr);
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

}  // namespace
