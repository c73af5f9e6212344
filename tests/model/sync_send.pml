/* A synchronous sender (relay/sync_send.cpp, Relay::SYNSendRecvMsg): SENDS
 * sends, each Lend, hand-off, Wait, Disarm, GiveBack. */

inline SenderReleases(answer) {
    if
    :: answer != NO_ANSWER -> LedgerMove(answer, AT_SENDER, RELEASED)
    :: else
    fi
}

/* The end of a send: its ID back to the pool, and its locals cleared, so
 * that states differing only in a finished send's leftovers are one. */
inline EndSend() {
    atomic {
        GiveBack(sendId);
        sendId = 0; s = 0; answer = NO_ANSWER;
        accepted = 0; timeLimited = 0; signalled = 0; released = 0
    }
}

proctype Sender() {
    byte round, sendId, s, answer;
    bit accepted, timeLimited, signalled, released;
    for (round : 1 .. SENDS) {
        Lend(sendId, s, released);
        if
        :: sendId == 0 -> skip /* every ID lent out: nothing is sent */
        :: else ->
            HandOff(sendId, accepted);
            if
            :: !accepted ->
                /* Disarm, then (the answer is the sender's alone, so one
                 * step) release any stray. */
                Disarm(s, answer);
                d_step {
                    assert(answer == NO_ANSWER || answerFor[answer] == sendId);
                    SenderReleases(answer)
                }
            :: else ->
                if
                :: timeLimited = 1
                :: timeLimited = 0 /* no time-out: only an answer or the stop ends it */
                fi;
                Wait(s, timeLimited, signalled);
                Disarm(s, answer);
                d_step {
                    assert(answer == NO_ANSWER || answerFor[answer] == sendId);
                    if
                    :: !signalled || answer == NO_ANSWER ->
                        /* a time-out, or the stop; a late answer is released */
                        assert(!signalled || waitersReleased);
                        SenderReleases(answer)
                    :: else -> LedgerMove(answer, AT_SENDER, RETURNED)
                    fi
                }
            fi;
            EndSend()
        fi
    }
    sendersDone++
}
