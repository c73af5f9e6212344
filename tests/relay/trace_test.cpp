/*
 * Checks the texts that go with trace records and the conditions under which a record is written.
 * Label and note builders fill fixed buffers, the label builder cutting what does not fit and
 * returning the length kept. The tracer passes a message and its label to a writer when one is set
 * and the gates are open.
 */
#include "relay/trace_texts.h"
#include "relay/tracer.h"

#include <gtest/gtest.h>

#include <string>

#include "container/container_services.h"

namespace qv {
namespace {

// A null source counts as empty: "-->qv" has 5 characters, against 5 + 3 + 2 = 10 for the full
// label.
TEST(TraceLabel, JoinsSourceAndDestination) {
    TraceLabelBuffer label;
    EXPECT_EQ(BuildTraceLabel(label, "Alpha", "qv"), 10);
    EXPECT_STREQ(label, "Alpha-->qv");
    EXPECT_EQ(BuildTraceLabel(label, nullptr, "qv"), 5);
    EXPECT_STREQ(label, "-->qv");
}

// The limit covers the whole label, wherever the long part stands: "qv-->" takes 5 of the 511
// characters and leaves 506 for the destination.
TEST(TraceLabel, IsCutAfter511Characters) {
    const std::string longName(600, 'p');
    TraceLabelBuffer label;
    EXPECT_EQ(BuildTraceLabel(label, longName.c_str(), "qv"), 511);
    EXPECT_EQ(std::string(label), longName.substr(0, 511));
    EXPECT_EQ(BuildTraceLabel(label, "qv", longName.c_str()), 511);
    EXPECT_EQ(std::string(label), "qv-->" + longName.substr(0, 506));
}

// Names are copied character by character; the 6 characters of "%s%n%d" plus "-->qv" give 11.
TEST(TraceLabel, OutsideTextIsNeverAFormat) {
    TraceLabelBuffer label;
    EXPECT_EQ(BuildTraceLabel(label, "%s%n%d", "qv"), 11);
    EXPECT_STREQ(label, "%s%n%d-->qv");
}

// Tries neither condition, the writer alone and the gates alone before both together, so the zero
// count covers each way of being closed.
TEST(Tracer, WritesOnlyWithAWriterAndTheOpenGateOfItsPoint) {
    container::CContainerServices services;
    IEsbMessage* message = services.Factory().NewMessage();
    Tracer tracer;
    tracer.In(message, kLabelRouterToChannel);  // no writer, gates closed
    tracer.SetWriter(&services.TraceWriter());
    tracer.In(message, kLabelRouterToChannel);
    tracer.Out(message, kLabelChannelToRouter);
    tracer.SetWriter(nullptr);
    tracer.SetFilters(1);
    tracer.In(message, kLabelRouterToChannel);
    EXPECT_EQ(services.TraceWriter().Count(), 0u);

    tracer.SetWriter(&services.TraceWriter());
    services.TraceWriter().SetResult(-1);  // a failing writer changes nothing
    tracer.In(message, kLabelRouterToChannel);
    tracer.Out(message, kLabelChannelToRouter);
    const auto records = services.TraceWriter().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].label, "Router-->qv");
    EXPECT_EQ(records[0].length, 11);
    EXPECT_EQ(records[0].message, message);
    EXPECT_EQ(records[1].label, "qv-->router");
    message->Release();
}

TEST(Tracer, NotesFollowTheChannelName) {
    Tracer tracer;
    tracer.SetChannelName("chan");
    EXPECT_STREQ(tracer.PushNote(), "Push To chan");
    EXPECT_STREQ(tracer.PopNote(), "Pop From chan");
}

// A name of 261 characters must fit uncut: with "Pop From " that is 270 characters plus the
// terminator.
TEST(TraceNote, CarriesTheChannelNameWhole) {
    TraceNoteBuffer push;
    TraceNoteBuffer pop;
    BuildTraceNote(push, kNotePush, "qv");
    const std::string longName(261, 'n');
    BuildTraceNote(pop, kNotePop, longName.c_str());
    EXPECT_EQ(std::string(push), "Push To qv");
    EXPECT_EQ(std::string(pop), "Pop From " + longName);
}

}  // namespace
}  // namespace qv
