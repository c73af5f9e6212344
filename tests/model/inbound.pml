/* A worker bringing answers in (relay/inbound.cpp, Relay::doRecvSyncAnswer):
 * Deliver, which releases the answer unless it was handed over. Having taken
 * an answer off the queue, a worker may hold it as long as it likes, so
 * two workers deliver answers out of order and late. */

proctype Worker() {
    byte answer, s, result;
    bit sleeperSeen;
end:
    do
    :: atomic { toWorkers?answer -> LedgerMove(answer, ON_THE_WAY, AT_WORKER) }
        Deliver(answer, s, result, sleeperSeen)
    od
}
