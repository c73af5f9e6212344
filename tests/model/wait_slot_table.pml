/* The wait-slot table (relay/wait_slot_table.*, relay/sync_wait_slot.h):
 * one slot per send-ID slot index, a word moved by compare-and-swap that
 * the sender sleeps on (a futex word), and the answer the slot holds.
 *
 * The word is phase, sleeper note and send ID together; each load, store,
 * compare-and-swap or exchange of it is one step, and a compare-and-swap
 * compares with the word as its thread last saw it. The futex wait is one
 * step that looks at the word and, when it still holds the value given,
 * falls asleep; a wake wakes the slot's sleeper, if any. A time-out is a
 * free choice of a time-limited sleeper.
 *
 * Planted faults, one macro each:
 *   FAULT_NO_SEQUENCE_CHECK    Deliver matches by slot index only;
 *   FAULT_CHECK_THEN_ANSWER    Deliver looks at the word, then answers in a
 *                              second step, instead of claiming the slot in
 *                              the step that checks it;
 *   FAULT_DISARM_TAKES_CLAIM   Disarm does not wait out a worker that has
 *                              claimed the slot and is writing its answer;
 *   FAULT_WAKE_BY_CLAIM_NOTE   Deliver decides on the wake by the sleeper
 *                              note its claim saw, not the one its final
 *                              exchange sees;
 *   FAULT_LEND_FLAG_FIRST      Lend reads the release flag before it arms
 *                              the slot. */

/* phases */
#define NEVER_LENT 0
#define IDLE 1
#define ARMED 2
#define CLAIMED 3
#define ANSWERED 4
#define STOPPED 5 /* the code's kReleased; RELEASED is the ledger's */

typedef WaitSlot {
    byte phase;
    bit sleeper; /* the note in the word: the sender sleeps, or is about to */
    byte sendId; /* the latest send's; 0 before the first lending */
    byte answer; /* NO_ANSWER, or the answer the slot owns */
    bit asleep;  /* the sender sleeps on the word */
}
WaitSlot slots[CAPACITY + 1]; /* slot 0 unused */
bit waitersReleased;

/* WaitSlotTable::Deliver's results */
#define HANDED_OVER 1
#define STALE 2
#define NOBODY_WAITING 3

#ifdef FAULT_NO_SEQUENCE_CHECK
#define IsSlotsSend(s, id) (slots[s].phase != NEVER_LENT && SlotIndexOf(slots[s].sendId) == SlotIndexOf(id))
#else
#define IsSlotsSend(s, id) (slots[s].sendId == id)
#endif
#define HasEndedWait(s) (slots[s].phase == ANSWERED || slots[s].phase == STOPPED)

inline Wake(s) {
    slots[s].asleep = 0
}

/* Without SLEEPER_NOTES, a sender's sleep is a wait for what ends it
 * (Wait's and Disarm's guards); with it, the notes and futex sleeps of
 * SleepWhile, which must lose no wake-up.
 *
 * SleepWhile: the sender's sleep while `waitsFor` holds: the sleeper note
 * by compare-and-swap, or CORLA2::WaitOnWord, which falls asleep only
 * while the word is as the sender saw it, noted; then woken, or out of
 * time. A look at the word that a compare-and-swap or the futex then finds
 * changed only sends the sender back to look again, so each look is merged
 * into the step that acts on it. */
inline SleepWhile(s, waitsFor, timeLimited) {
    if
    :: atomic { waitsFor && !slots[s].sleeper -> slots[s].sleeper = 1 }
    :: atomic { waitsFor && slots[s].sleeper -> slots[s].asleep = 1 };
        if
        :: !slots[s].asleep
        :: timeLimited && slots[s].asleep -> slots[s].asleep = 0
        fi
    fi
}

/* WaitSlotTable::Lend: a send ID with its slot armed, or 0. The flag's
 * load and the compare-and-swap after it are one step: whatever comes
 * between them (a claim, the release) the compare-and-swap would see. */
inline Lend(sendId, s, released) {
    PoolAllocate(sendId);
    if
    :: sendId != 0 ->
        s = SlotIndexOf(sendId);
#ifdef FAULT_LEND_FLAG_FIRST
        released = waitersReleased;
#endif
        atomic { slots[s].sendId = sendId; slots[s].phase = ARMED; slots[s].sleeper = 0 }
        atomic {
#ifndef FAULT_LEND_FLAG_FIRST
            released = waitersReleased;
#endif
            if
            :: released && slots[s].phase == ARMED -> slots[s].phase = STOPPED /* no answer will come any more */
            :: else
            fi;
            released = 0
        }
    :: else
    fi
}

/* WaitSlotTable::Wait: looks, notes itself a sleeper, sleeps; a time-out
 * only while the wait has not ended at its last look. */
inline Wait(s, timeLimited, signalled) {
    do
    :: atomic { HasEndedWait(s) -> signalled = 1; break }
    :: atomic { !HasEndedWait(s) && timeLimited -> signalled = 0; break }
#ifdef SLEEPER_NOTES
    :: SleepWhile(s, !HasEndedWait(s), timeLimited)
#endif
    od
}

/* WaitSlotTable::Disarm: the slot back to idle, which clears any signal;
 * the answer the slot held is the sender's now. A slot a worker has
 * claimed is slept on until the worker has answered. */
inline Disarm(s, answer) {
    do
#ifdef FAULT_DISARM_TAKES_CLAIM
    :: atomic {
#else
    :: atomic { slots[s].phase != CLAIMED ->
#endif
            if
            :: slots[s].phase == ANSWERED ->
                answer = slots[s].answer;
                slots[s].answer = NO_ANSWER;
                LedgerMove(answer, IN_SLOT, AT_SENDER)
            :: else
            fi;
            slots[s].phase = IDLE;
            slots[s].sleeper = 0;
            break
        }
#if defined(SLEEPER_NOTES) && !defined(FAULT_DISARM_TAKES_CLAIM)
    :: SleepWhile(s, slots[s].phase == CLAIMED, 0)
#endif
    od;
    skip /* where the break lands, outside the caller's next d_step */
}

/* WaitSlotTable::GiveBack */
inline GiveBack(sendId) {
    PoolRelease(sendId)
}

/* WaitSlotTable::Deliver, for an answer the worker owns: the sequence
 * check and the claim in one compare-and-swap, then the answer and the
 * exchange that marks the slot answered, with the wake when the exchange
 * saw a sleeper. (A wake some steps later could only reach a later send's
 * sender, which looks at its word again: the model leaves that out.) An
 * answer not handed over goes back to the worker and is released in the
 * same step. The caller's locals are cleared in the last step. */
inline Deliver(answer, s, result, sleeperSeen) {
    atomic {
        s = SlotIndexOf(answerFor[answer]);
        if
        :: !IsSlotsSend(s, answerFor[answer]) -> result = STALE
        :: else ->
            if
            :: slots[s].phase != ARMED -> result = NOBODY_WAITING
            :: else ->
#ifndef FAULT_CHECK_THEN_ANSWER
                slots[s].phase = CLAIMED;
#endif
                sleeperSeen = slots[s].sleeper;
                result = HANDED_OVER
            fi
        fi;
        if
        :: result != HANDED_OVER ->
            LedgerMove(answer, AT_WORKER, RELEASED);
            answer = NO_ANSWER; s = 0; result = 0; sleeperSeen = 0
        :: else
        fi
    }
    if
    :: result == HANDED_OVER ->
        atomic {
            slots[s].answer = answer;
            LedgerMove(answer, AT_WORKER, IN_SLOT);
            slots[s].phase = ANSWERED;
#ifndef FAULT_WAKE_BY_CLAIM_NOTE
            sleeperSeen = slots[s].sleeper;
#endif
            slots[s].sleeper = 0;
            if
            :: sleeperSeen -> Wake(s)
            :: else
            fi;
            answer = NO_ANSWER; s = 0; result = 0; sleeperSeen = 0
        }
    :: else
    fi
}

/* WaitSlotTable::ReleaseWaiters: the flag first, then slot by slot, each
 * armed one released and its sleeper woken. */
inline ReleaseWaiters(s, sleeperSeen) {
    waitersReleased = 1;
    for (s : 1 .. CAPACITY) {
        atomic {
            if
            :: slots[s].phase == ARMED ->
                slots[s].phase = STOPPED;
                sleeperSeen = slots[s].sleeper;
                slots[s].sleeper = 0
            :: else
            fi
        }
        if
        :: sleeperSeen -> Wake(s)
        :: else
        fi;
        sleeperSeen = 0
    }
}
