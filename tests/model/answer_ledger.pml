/* Who owns each answer message, as the reference container's ledger counts
 * them: every move asserts the owner it takes the answer from, so an answer
 * used after its release, released twice, or handed to two owners fails at
 * once; LedgerSettled, at the end, fails for any answer left owned. */

#define NO_ANSWER 0
#ifndef MAX_ANSWERS
#define MAX_ANSWERS 4 /* made in all, by the peer and strays together */
#endif

/* owners */
#define ON_THE_WAY 1 /* made by the peer, queued for a worker */
#define AT_WORKER 2
#define IN_SLOT 3
#define AT_SENDER 4
#define RETURNED 5 /* handed out by SYNSendRecvMsg: the caller's now */
#define RELEASED 6

byte answerCount;                  /* answers 1..answerCount exist */
byte answerFor[MAX_ANSWERS + 1];   /* the send ID each answer carries */
byte owner[MAX_ANSWERS + 1];

inline LedgerMove(answer, from, to) {
    assert(owner[answer] == from);
    owner[answer] = to
}

inline LedgerSettled(i) {
    for (i : 1 .. answerCount) {
        assert(owner[i] == RETURNED || owner[i] == RELEASED)
    }
}

/* No worker holds an answer: with none queued, every worker is idle. */
#if MAX_ANSWERS != 4
#error "NoneAtWorkers names every answer"
#endif
#define NoneAtWorkers() \
    (owner[1] != AT_WORKER && owner[2] != AT_WORKER && owner[3] != AT_WORKER && owner[4] != AT_WORKER)
