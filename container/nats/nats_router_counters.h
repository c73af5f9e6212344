// The NATS router's counters, declared once: each drives the counter, its
// report name, and, for the events worth a log record, the record's code and
// text. A logged event writes its first occurrence and then every
// `every`-th, with the count so far, so a storm cannot flood the log.
#pragma once

#include <atomic>
#include <cstdint>

namespace container {

// The usual value of the table's `every` column for logged rows. Disconnects, reconnects and
// droppedCountUnread carry 1 instead, so each occurrence is written. Rows with the code
// kNatsNotLogged carry 0, so code that takes a remainder by this column has to test the code
// first: an integer remainder by 0 is undefined.
inline constexpr int64_t kNatsLogEvery = 1000;
// Foreign answers are the ones no request of this router asked for, or not
// this one: counted apart by reason (foreign_*), released, never pushed.
inline constexpr int32_t kNatsNotLogged = 0;
// Being inline, the array is one object shared by every source file that includes this header, so
// its address is the same everywhere. The log codes in the table below are unique but not in
// numeric order (16016 to 16018 follow 16003), so a new logged row needs a number looked up across
// the whole table, not the last row's plus one.
inline constexpr char kNatsLogWhere[] = "NatsRouter";

// X(member, report name, log code, every, log text)
#define QV_NATS_ROUTER_COUNTERS(X)                                                                                  \
    X(requests, "requests", kNatsNotLogged, 0, "")                                                                  \
    X(accepted, "accepted", kNatsNotLogged, 0, "")                                                                  \
    X(refusedDisconnected, "refused_disconnected", 16001, kNatsLogEvery,                                            \
      "request refused: not connected to a NATS server")                                                            \
    X(refusedTooLarge, "refused_too_large", 16002, kNatsLogEvery,                                                   \
      "request refused: larger than the server's maximum payload")                                                  \
    X(refusedOther, "refused_other", 16003, kNatsLogEvery, "request refused: it could not be encoded or published") \
    X(refusedOutstanding, "refused_outstanding", 16016, kNatsLogEvery,                                              \
      "request refused: the channel's every reply token waits for an answer")                                       \
    X(refusedClosed, "refused_closed", 16017, kNatsLogEvery, "request refused: the router is closed")               \
    X(refusedAsyncOutstanding, "refused_async_outstanding", 16018, kNatsLogEvery,                                   \
      "request refused: the node's asynchronous requests waiting for an answer are at their limit")                 \
    X(registrationsAnswered, "registrations_answered", kNatsNotLogged, 0, "")                                       \
    X(answersPushed, "answers_pushed", kNatsNotLogged, 0, "")                                                       \
    X(answersRefusedByChannel, "answers_refused_by_channel", kNatsNotLogged, 0, "")                                 \
    X(statusAnswers, "status_answers", kNatsNotLogged, 0, "")                                                       \
    X(noResponders, "no_responders", 16004, kNatsLogEvery, "no responder listens on the request subject")           \
    X(slowConsumer, "slow_consumer", 16005, kNatsLogEvery,                                                          \
      "answers arrive faster than the channel takes them; some were dropped")                                       \
    X(decodeFailures, "decode_failures", 16006, kNatsLogEvery, "an answer could not be decoded and was dropped")    \
    X(answersOverNoteLimit, "answers_over_note_limit", 16030, kNatsLogEvery,                                        \
      "an answer carried more trace notes than the router takes and was dropped")                                   \
    X(unknownChannel, "unknown_channel", 16007, kNatsLogEvery,                                                      \
      "an answer names no channel of this router and was dropped")                                                  \
    X(foreignUnknown, "foreign_unknown", 16012, kNatsLogEvery,                                                      \
      "an answer carries no reply token this router issued and was dropped")                                        \
    X(foreignAnswered, "foreign_answered", 16013, kNatsLogEvery,                                                    \
      "an answer came for a request answered already (a copy or a replay) and was dropped")                         \
    X(foreignExpired, "foreign_expired", 16014, kNatsLogEvery,                                                      \
      "an answer came after its request's deadline and was dropped")                                                \
    X(foreignOtherRequest, "foreign_other_request", 16015, kNatsLogEvery,                                           \
      "an answer was not made for the request of its reply token (echoed, forged or reflected) and was dropped")    \
    X(exchangesExpired, "exchanges_expired", kNatsNotLogged, 0, "")                                                 \
    X(permissionViolations, "permission_violations", 16010, kNatsLogEvery,                                          \
      "the NATS server refused a publish or subscription for want of permission")                                   \
    X(asyncErrors, "async_errors", 16011, kNatsLogEvery, "the NATS client reported an asynchronous error")          \
    X(disconnects, "disconnects", 16008, 1, "disconnected from the NATS server")                                    \
    X(reconnects, "reconnects", 16009, 1, "reconnected to a NATS server")                                           \
    X(errorReplies, "error_replies", 16020, kNatsLogEvery,                                                          \
      "a responder could not read a request and replied with an error; the reply was dropped")                      \
    X(answersMacMissing, "answers_mac_missing", 16021, kNatsLogEvery,                                               \
      "an answer without a message authentication code was dropped")                                                \
    X(answersMacWrong, "answers_mac_wrong", 16022, kNatsLogEvery,                                                   \
      "an answer whose message authentication code matches no deployment key was dropped")                          \
    X(droppedCountUnread, "dropped_count_unread", 16019, 1,                                                         \
      "the client could not say how many answers it dropped; answers_dropped may be short")

// A snapshot of the counters, plus the answers the client dropped for a slow
// consumer (read from the subscription while it lives, kept after Close).
struct SNatsRouterCounts {
// Turns one table row into one field: X(requests, "requests", kNatsNotLogged, 0, "") becomes
// `int64_t requests = 0;`. The macro has to take all five columns though it uses only the first,
// because the table passes five arguments to whatever it is given. The initializer makes a
// default-constructed snapshot all zeros, so a count nobody fills reads 0.
#define QV_NATS_COUNT_FIELD(member, name, code, every, text) int64_t member = 0;
    // Fields come out in row order, so moving or inserting a row shifts the layout and the meaning
    // of any positional initialization. Each `member` has to be a valid identifier used once, or
    // the struct does not compile. A count outside the table, as answersDropped is, needs its own
    // line both here and in VisitNatsCounts.
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNT_FIELD)
#undef QV_NATS_COUNT_FIELD
    int64_t answersDropped = 0;
};

// Calls visit(report name, value) for every count, in declaration order.
template <typename Visit>
void VisitNatsCounts(const SNatsRouterCounts& counts, Visit&& visit) {
// Turns a row into one call: the noResponders row becomes `visit("no_responders",
// counts.noResponders);`. The names `visit` and `counts` are not macro parameters but are looked
// up where the table is expanded, so renaming either function parameter means changing this line
// too. `visit` is called as a plain lvalue and not forwarded, since the same callable has to serve
// every row and the last call after them.
#define QV_NATS_COUNT_VISIT(member, name, code, every, text) visit(name, counts.member);
    // Rows that are never logged are visited as well, so a report gets zero counts and plain
    // tallies alike. The order is the table's, from "requests" to "dropped_count_unread", with
    // "answers_dropped" last. The names are string literals and outlive the call, so a visitor may
    // keep the pointer. What `visit` returns is ignored, so it cannot end the walk early except by
    // throwing. The values come from the snapshot passed in, so counting that goes on meanwhile
    // does not change them.
    QV_NATS_ROUTER_COUNTERS(QV_NATS_COUNT_VISIT)
#undef QV_NATS_COUNT_VISIT
    visit("answers_dropped", counts.answersDropped);
}

}  // namespace container
