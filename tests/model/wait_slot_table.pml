/* The wait-slot table (relay/wait_slot_table.*, relay/sync_wait_slot.h):
 * one slot per send-ID slot index, each with its own lock and auto-reset
 * event (CEvent: a Set with no waiter stays pending, Reset clears it, a
 * successful Wait consumes it). Every slot field moves under the slot's
 * lock; the event is Set and Reset under it too, while the sender waits on
 * it without the lock.
 *
 * Each section under a slot's lock is one indivisible step (d_step). That
 * hides no interleaving: besides the fields the lock guards, a section
 * touches at most one thing that others reach without the lock (the event,
 * or the stop flag), and Lend's section, which reads the flag and may Set,
 * runs while no wait on its slot can be under way. */

typedef WaitSlot {
    bit event;
    bit waiting;
    byte sendId;
    byte answer; /* NO_ANSWER, or the answer the slot owns */
}
WaitSlot slots[CAPACITY + 1]; /* slot 0 unused */
bit waitersReleased;

/* WaitSlotTable::Deliver's results */
#define HANDED_OVER 1
#define STALE 2
#define NOBODY_WAITING 3

#ifdef FAULT_NO_SEQUENCE_CHECK
#define IsSlotsSend(s, id) (SlotIndexOf(slots[s].sendId) == SlotIndexOf(id))
#else
#define IsSlotsSend(s, id) (slots[s].sendId == id)
#endif

/* WaitSlotTable::Lend: a send ID with its slot armed, or 0. */
inline Lend(sendId, s) {
    PoolAllocate(sendId);
    if
    :: sendId != 0 ->
        s = SlotIndexOf(sendId);
        d_step {
            slots[s].sendId = sendId;
            slots[s].waiting = !waitersReleased;
            if
            :: waitersReleased -> slots[s].event = 1 /* no answer will come any more */
            :: else
            fi
        }
    :: else
    fi
}

/* WaitSlotTable::Wait: a time-out is a free choice, taken only while the
 * event is clear, as CEvent::Wait looks at it once more when its time is up. */
inline Wait(s, timeLimited, signalled) {
    if
    :: atomic { slots[s].event == 1 -> slots[s].event = 0; signalled = 1 }
    :: atomic { timeLimited && slots[s].event == 0 -> signalled = 0 }
    fi
}

/* WaitSlotTable::Disarm: the answer the slot held is the sender's now. The
 * caller runs it as one step. */
inline Disarm(s, answer) {
    answer = slots[s].answer;
    slots[s].answer = NO_ANSWER;
    if
    :: answer != NO_ANSWER -> LedgerMove(answer, IN_SLOT, AT_SENDER)
    :: else
    fi;
#ifndef FAULT_NO_SIGNAL_RESET
    if
    :: !slots[s].waiting -> slots[s].event = 0 /* a signal that came after the time-out */
    :: else
    fi;
#endif
    slots[s].waiting = 0
}

/* WaitSlotTable::GiveBack */
inline GiveBack(sendId) {
    PoolRelease(sendId)
}

/* WaitSlotTable::Deliver, for an answer the worker owns; the caller runs
 * it as one step, as it does every section under a slot's lock. */
inline Deliver(answer, s, result) {
    s = SlotIndexOf(answerFor[answer]);
    if
    :: !IsSlotsSend(s, answerFor[answer]) -> result = STALE
    :: else ->
        if
        :: !slots[s].waiting -> result = NOBODY_WAITING
        :: else ->
            slots[s].answer = answer;
            LedgerMove(answer, AT_WORKER, IN_SLOT);
            slots[s].waiting = 0;
#ifndef FAULT_EVENT_SET_AFTER_UNLOCK
            slots[s].event = 1;
#endif
            result = HANDED_OVER
        fi
    fi
}

/* WaitSlotTable::ReleaseWaiters: the flag first, then slot by slot. */
inline ReleaseWaiters(s) {
    waitersReleased = 1;
    for (s : 1 .. CAPACITY) {
        d_step {
            if
            :: slots[s].waiting -> slots[s].waiting = 0; slots[s].event = 1
            :: else
            fi
        }
    }
}
