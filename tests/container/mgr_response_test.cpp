// The management response's JSON: declared columns, rows as the cells were
// filled (the operation, not the type letter, decides number or string),
// incomplete rows kept, and texts escaped into a valid document.
#include "container/mgr_response.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace container {
namespace {

struct JsonCase {
    const char* name;
    std::function<void(CMgrResponse&)> fill;
    const char* json;
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.name;
}

class MgrResponseJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(MgrResponseJson, RendersWhatTheChannelSent) {
    CMgrResponse response;
    GetParam().fill(response);
    EXPECT_EQ(response.ToJson(), GetParam().json);
}

const JsonCase kJsonCases[] = {
    {"Empty", [](CMgrResponse&) {}, R"({"columns":[],"rows":[]})"},
    {"ColumnsWithoutRows",
     [](CMgrResponse& r) {
         r.AddField("MsgInQ", 'S', 255, 4);
         r.AddField("MaxMsgInQ", 'S', 255, 4);
     },
     R"({"columns":[{"name":"MsgInQ","type":"S","width":255,"scale":4},)"
     R"({"name":"MaxMsgInQ","type":"S","width":255,"scale":4}],"rows":[]})"},
    // An "S" column filled with AddInt stays a number, an "I" column filled
    // with AddStr a string: the mismatch shows.
    {"CellsKeepTheirOperation",
     [](CMgrResponse& r) {
         r.AddField("function_id", 'S', 255, 4);
         r.AddField("count", 'I', 10, 0);
         r.AddInt(0);
         r.AddStr("7");
         r.AddInt(-2147483647);
         r.AddInt(3);
     },
     R"({"columns":[{"name":"function_id","type":"S","width":255,"scale":4},)"
     R"({"name":"count","type":"I","width":10,"scale":0}],"rows":[[0,"7"],[-2147483647,3]]})"},
    {"CellsBeyondTheLastRowFormAShorterRow",
     [](CMgrResponse& r) {
         r.AddField("a", 'I', 255, 4);
         r.AddField("b", 'I', 255, 4);
         r.AddInt(1);
         r.AddInt(2);
         r.AddInt(3);
     },
     R"({"columns":[{"name":"a","type":"I","width":255,"scale":4},)"
     R"({"name":"b","type":"I","width":255,"scale":4}],"rows":[[1,2],[3]]})"},
    {"CellsWithoutColumnsFormOneRow",
     [](CMgrResponse& r) {
         r.AddStr("x");
         r.AddInt(5);
     },
     R"({"columns":[],"rows":[["x",5]]})"},
    // Quote, backslash and control characters escaped; valid UTF-8 kept;
    // the channel's code page 936 comma (A3 AC), a cut-off UTF-8 sequence
    // and a surrogate's encoding become one code point per byte.
    {"TextsAreEscapedIntoValidJson",
     [](CMgrResponse& r) {
         r.AddField("q\"\\", '\x01', 255, 4);
         r.AddStr("tab\there\n");
         r.AddStr("Z\xc3\xbcrich \xe2\x82\xac");
         r.AddStr("Registered\xa3\xac");
         r.AddStr("cut\xe2\x82");
         r.AddStr("\xed\xa0\x80");
     },
     R"({"columns":[{"name":"q\"\\","type":"\u0001","width":255,"scale":4}],"rows":[)"
     R"(["tab\u0009here\u000a"],["Z)"
     "\xc3\xbc"
     R"(rich )"
     "\xe2\x82\xac"
     R"("],["Registered\u00a3\u00ac"],["cut\u00e2\u0082"],["\u00ed\u00a0\u0080"]]})"},
    {"NullTextsAreEmpty",
     [](CMgrResponse& r) {
         r.AddField(nullptr, 'S', 255, 4);
         r.AddStr(nullptr);
     },
     R"({"columns":[{"name":"","type":"S","width":255,"scale":4}],"rows":[[""]]})"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MgrResponseJson, ::testing::ValuesIn(kJsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

}  // namespace
}  // namespace container
