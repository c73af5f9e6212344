/* A worker bringing answers in (relay/inbound.cpp, Relay::doRecvSyncAnswer):
 * Deliver, and release the answer unless it was handed over. Having taken
 * an answer off the queue, a worker may hold it as long as it likes, so
 * two workers deliver answers out of order and late. */

proctype Worker() {
    byte answer, s, result;
end:
    do
    :: atomic { toWorkers?answer -> workersBusy++; LedgerMove(answer, ON_THE_WAY, AT_WORKER) }
        /* Deliver, then (the lock let go, but the answer is the worker's
         * alone, so still one step) release what was not handed over. */
        d_step {
            Deliver(answer, s, result);
            if
            :: result != HANDED_OVER -> LedgerMove(answer, AT_WORKER, RELEASED)
            :: else
            fi;
            answer = NO_ANSWER;
#ifndef FAULT_EVENT_SET_AFTER_UNLOCK
            s = 0; result = 0;
            workersBusy--
#endif
        }
#ifdef FAULT_EVENT_SET_AFTER_UNLOCK
        /* The planted fault: the signal comes after the slot's lock. */
        atomic {
            if
            :: result == HANDED_OVER -> slots[s].event = 1
            :: else
            fi;
            s = 0; result = 0;
            workersBusy--
        }
#endif
    od
}
