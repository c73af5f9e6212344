// Loading a channel library and resolving its four entry points, against
// small stand-in libraries built beside this test.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "container/channel_library.h"
#include "tests/container/fake_channel_library.h"

namespace container {
namespace {

// How the system names a library file that is not there: the loader's own
// text, or on Windows its code, ERROR_MOD_NOT_FOUND, whose text varies.
#if defined(_WIN32)
constexpr const char* kMissingFileReason = "(error 126)";
#else
// Only the start of the system's text for a missing file; the test searches for it as a part, so
// whatever surrounds it may differ.
constexpr const char* kMissingFileReason = "No such file";
#endif

// One library that must fail to open. Each entry of errorParts has to occur somewhere in the error
// text; their order is not checked.
struct OpenFailureCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and must be unique among the cases.
    const char* name;
    const char* path;
    std::vector<std::string> errorParts;
};

// Prints the short name in GoogleTest's output in place of the struct's bytes.
void PrintTo(const OpenFailureCase& param, std::ostream* out) {
    *out << param.name;
}

class ChannelLibraryOpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(ChannelLibraryOpenFailureTest, NamesWhatFailed) {
    CChannelLibrary library;
    EXPECT_FALSE(library.Open(GetParam().path));
    // A failed Open has to leave the object closed with null entry points. The library with two
    // exports does have GetQVChannelInfo, so keeping what was resolved before the failure would
    // show here.
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.GetInfo(), nullptr);
    EXPECT_EQ(library.GetDependSvr(), nullptr);
    for (const std::string& part : GetParam().errorParts) {
        EXPECT_NE(library.Error().find(part), std::string::npos) << library.Error() << "\nlacks: " << part;
    }
}

// The missing exports are listed in a fixed order and within a single part, so a change of order
// or separator fails the test. The case with two exports also shows that only the absent names are
// listed.
INSTANTIATE_TEST_SUITE_P(
    Libraries, ChannelLibraryOpenFailureTest,
    ::testing::Values(OpenFailureCase{"MissingFile",
                                      "/nonexistent/libqv.so",
                                      {"cannot open library '/nonexistent/libqv.so': ", kMissingFileReason}},
                      OpenFailureCase{"NoExports",
                                      QV_TEST_LIB_NO_EXPORTS,
                                      {QV_TEST_LIB_NO_EXPORTS,
                                       "lacks the export(s) GetQVChannelInfo, GetQVChannelInstance, GetQVChannelInit, "
                                       "GetQVChannelDependSvr"}},
                      OpenFailureCase{
                          "TwoOfFourExports",
                          QV_TEST_LIB_TWO_EXPORTS,
                          {QV_TEST_LIB_TWO_EXPORTS, "lacks the export(s) GetQVChannelInit, GetQVChannelDependSvr"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each entry point gives an answer of its own, so two of them swapped by mistake would be noticed:
// the service ID, a null instance, the number 42 and the dependency text.
TEST(ChannelLibrary, ResolvesEachEntryPointByItsName) {
    CChannelLibrary library;
    ASSERT_TRUE(library.Open(QV_TEST_LIB_ALL_EXPORTS)) << library.Error();
    EXPECT_EQ(library.Error(), "");
    EXPECT_EQ(library.Path(), QV_TEST_LIB_ALL_EXPORTS);

    PluginInfo info{};
    ASSERT_NE(library.GetInfo(), nullptr);
    EXPECT_EQ(library.GetInfo()(0, &info), 1);
    EXPECT_STREQ(info.serviceId, fake_channel::kServiceId);
    // Calls the resolved function: the null is its answer, not an unresolved pointer.
    EXPECT_EQ(library.GetInstance()(), nullptr);
    EXPECT_EQ(library.GetInit()(nullptr, nullptr), fake_channel::kInitResult);
    EXPECT_STREQ(library.GetDependSvr()(nullptr), fake_channel::kDependency);
}

// Covers both ways to move, by construction and by assignment, and reads the source afterwards
// because being closed is part of what a move promises.
TEST(ChannelLibrary, MoveHandsTheOpenLibraryOver) {
    CChannelLibrary first;
    ASSERT_TRUE(first.Open(QV_TEST_LIB_ALL_EXPORTS)) << first.Error();
    CChannelLibrary second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.GetInit(), nullptr);
    ASSERT_TRUE(second.IsOpen());

    CChannelLibrary third;
    // Fails first so that third holds an error text; the assignment must replace that text along
    // with the library.
    ASSERT_FALSE(third.Open("/nonexistent/libqv.so"));
    third = std::move(second);
    ASSERT_TRUE(third.IsOpen());
    // Calling into the library shows that it is still loaded after two moves.
    EXPECT_EQ(third.GetInit()(nullptr, nullptr), fake_channel::kInitResult);
    EXPECT_EQ(third.Error(), "");

    third.Close();
    EXPECT_FALSE(third.IsOpen());
    EXPECT_EQ(third.GetInfo(), nullptr);
}

// Opening while a library is held gives that one up even if the new one fails. Both files export
// GetQVChannelInfo, so a non-null GetInfo would mean that an entry point of either had been left
// behind.
TEST(ChannelLibrary, ReopeningReplacesTheLibraryHeld) {
    CChannelLibrary library;
    ASSERT_TRUE(library.Open(QV_TEST_LIB_ALL_EXPORTS));
    EXPECT_FALSE(library.Open(QV_TEST_LIB_TWO_EXPORTS));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.GetInfo(), nullptr) << "no entry point of a failed open survives";
}

}  // namespace
}  // namespace container
