// Configuration nodes: the text form, building in code, and the reference
// counts a test reads to check what the channel did with a node.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "container/cfg_node.h"

namespace container {
namespace {

// Pins the grammar of the text form in one input: keys before any section land on the root, and a
// section's keys land on a child of that name.
TEST(CfgNodeParse, ReadsSectionsAttributesAndComments) {
    std::string error;
    // Adjacent literals join into one string. The first section line has blanks inside its
    // brackets and a CRLF, the AppName value loses its outer blanks but keeps the inner one, and
    // the final line has no newline at all.
    auto root = CCfgNode::Parse(
        "# identity\n"
        "top = level\n"
        "\n"
        "[ AppInfo ]\r\n"
        "  AppName =  demo app  \n"
        "AppID=1\n"
        "   # indented comment\n"
        "[args]\n"
        "filter = a=b\n"
        "empty=\n"
        "[AppInfo]\n"
        "SvrName=server",
        &error);
    ASSERT_NE(root, nullptr) << error;
    EXPECT_STREQ(root->Attr("top"), "level");

    ICfgNode* appInfo = root->Child("AppInfo");
    ASSERT_NE(appInfo, nullptr);
    EXPECT_STREQ(appInfo->Attr("AppName"), "demo app");
    EXPECT_STREQ(appInfo->Attr("AppID"), "1");
    EXPECT_STREQ(appInfo->Attr("SvrName"), "server") << "a repeated section continues the child";
    // The comment must leave no attribute behind, not even one with an empty value.
    EXPECT_EQ(appInfo->Attr("# indented comment"), nullptr);

    ICfgNode* args = root->Child("args");
    ASSERT_NE(args, nullptr);
    // A line splits at its first '=', so the second one stays in the value: "filter = a=b" gives
    // the key "filter" and the value "a=b".
    EXPECT_STREQ(args->Attr("filter"), "a=b");
    // An empty value is present as "", which a caller can tell from the null of an absent
    // attribute.
    EXPECT_STREQ(args->Attr("empty"), "");
    EXPECT_EQ(args->Child("AppInfo"), nullptr) << "sections do not nest";
}

// One text and the whole message Parse must give for it; the test compares for equality, not for a
// part.
struct MalformedCase {
    const char* text;
    const char* error;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it wherever it prints a
// parameter; without it the struct would show as raw bytes.
void PrintTo(const MalformedCase& param, std::ostream* out) {
    *out << param.error;
}

class CfgNodeMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CfgNodeMalformedTest, IsRejectedNamingTheLine) {
    std::string error;
    EXPECT_EQ(CCfgNode::Parse(GetParam().text, &error), nullptr);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(CCfgNode::Parse(GetParam().text), nullptr) << "the error text is optional";
}

INSTANTIATE_TEST_SUITE_P(Lines, CfgNodeMalformedTest,
                         ::testing::Values(MalformedCase{"[args]\njust words\n",
                                                         "line 2: neither a section nor key=value"},
                                           MalformedCase{"[args\n", "line 1: section without ']'"},
                                           MalformedCase{"\n[  ]\n", "line 2: empty section name"},
                                           MalformedCase{"a=1\n = 2\n", "line 2: empty key"}));

TEST(CfgNode, AbsentChildrenAndAttributesAnswerNull) {
    CCfgNode root;
    // AddChild returns the new child, so the chained SetAttr writes to "args" and not to the root.
    root.AddChild("args").SetAttr("thread_num", "4");
    EXPECT_EQ(root.Child("missing"), nullptr);
    EXPECT_EQ(root.Child(nullptr), nullptr);
    EXPECT_EQ(root.Attr("thread_num"), nullptr) << "attributes belong to their own node";
    EXPECT_EQ(root.Child("args")->Attr(nullptr), nullptr);
    EXPECT_STREQ(root.Child("args")->Attr("thread_num"), "4");
}

// Callers may keep the pointer Attr returns while other keys come and go, so the node must not
// move its texts when it grows.
TEST(CfgNode, AttributeTextsStayValidWhileOthersAreAddedOrRemoved) {
    CCfgNode node;
    node.SetAttr("AppName", "x");
    const char* appName = node.Attr("AppName");
    for (int i = 0; i < 100; ++i) {
        node.SetAttr("key" + std::to_string(i), "v");
    }
    EXPECT_TRUE(node.RemoveAttr("key0"));
    EXPECT_FALSE(node.RemoveAttr("key0"));
    // Both sides are const char*, so this compares addresses: the text has to be at the same
    // place, not merely equal.
    EXPECT_EQ(node.Attr("AppName"), appName);
    EXPECT_EQ(node.Attr("key0"), nullptr);

    node.SetAttr("AppName", "y");
    EXPECT_STREQ(node.Attr("AppName"), "y") << "setting again replaces the value";
}

// The node sits on the stack, so Release must never delete it. AddRef and Release answer a
// constant 1, while the call counters keep the real numbers, here two and one.
TEST(CfgNode, CountsAddRefAndReleaseWithoutOwning) {
    CCfgNode node("plugin");
    EXPECT_EQ(node.AddRef(), 1);
    EXPECT_EQ(node.AddRef(), 1);
    EXPECT_EQ(node.Release(), 1);
    EXPECT_EQ(node.AddRefCount(), 2);
    EXPECT_EQ(node.ReleaseCount(), 1);
    EXPECT_EQ(node.Name(), "plugin");

    // Starts out non-null, so the null seen afterwards proves that QueryInterface wrote to it.
    IKnown* answer = &node;
    EXPECT_EQ(node.QueryInterface("com.brenvik.corla.config", &answer), 0);
    EXPECT_EQ(answer, nullptr);
}

}  // namespace
}  // namespace container
