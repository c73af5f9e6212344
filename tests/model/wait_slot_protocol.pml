/* The synchronous wait-slot protocol, checked exhaustively by spin: the
 * meeting of a waiting sender and the worker bringing its answer.
 *
 *   sync_send.pml        Sender: relay/sync_send.cpp
 *   inbound.pml          Worker: relay/inbound.cpp, doRecvSyncAnswer
 *   wait_slot_table.pml  relay/wait_slot_table.*, relay/sync_wait_slot.h
 *   send_id_pool.pml     relay/send_id_pool.*
 *   peer.pml             router and peer: answers never, once, twice
 *   answer_ledger.pml    who owns each answer
 *   Stopper (below)      WaitSlotTable::ReleaseWaiters, once, at any moment
 *
 * SENDERS senders (2) make 2 sends each through a pool of CAPACITY 1, so
 * every send uses slot 1, under a new sequence number each time (up to 4
 * lends); 2 workers deliver up to MAX_ANSWERS answers, late, out of order,
 * twice for one send, or after the slot was lent again. A time-out is a
 * free choice. With -DSLEEPER_NOTES the senders also note themselves
 * asleep and sleep on the slot's word as the code does (one sender then
 * keeps the search small); without, a sleep is a wait for its condition.
 *
 * Properties:
 *   - a sender takes from its slot only answers made for its own send ID,
 *     so it never returns another send's answer (sync_send.pml);
 *   - every answer is handed out or released exactly once (answer_ledger);
 *   - a send ends without an answer only by its time-out or the stop;
 *   - no sender waits forever: with -DSAFETY, as no invalid end state (no
 *     process here runs forever, so a wait that never ends is a state where
 *     nothing can move); without, as ltl senders_finish under weak fairness
 *     (pan -a -f), which would also see a sender starved by others.
 *
 * Planted faults, one macro each, are listed in wait_slot_table.pml;
 * check_model.cmake shows how to run it. */

#ifndef CAPACITY
#define CAPACITY 1
#endif
#ifndef SENDERS
#define SENDERS 2
#endif
#define SENDS 2 /* per sender */
#define WORKERS 2

byte sendersDone;

#include "send_id_pool.pml"
#include "answer_ledger.pml"
#include "wait_slot_table.pml"
#include "peer.pml"
#include "sync_send.pml"
#include "inbound.pml"

proctype Stopper() {
    byte s;
    bit sleeperSeen;
    ReleaseWaiters(s, sleeperSeen)
}

init {
    byte i;
    PoolFill(i);
    atomic {
        for (i : 1 .. SENDERS) { run Sender() }
        for (i : 1 .. WORKERS) { run Worker() }
        run Stopper()
    }
    (sendersDone == SENDERS && len(toWorkers) == 0 && NoneAtWorkers());
    LedgerSettled(i)
}

ltl senders_finish { <> (sendersDone == SENDERS) }
