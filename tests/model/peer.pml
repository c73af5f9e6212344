/* The world beyond the channel: the router that takes a request, the peer
 * that answers it, and the queue that brings each answer to a worker. */

chan toWorkers = [MAX_ANSWERS] of { byte };

inline PeerAnswers(sendId) {
    answerCount++;
    answerFor[answerCount] = sendId;
    owner[answerCount] = ON_THE_WAY;
    toWorkers!answerCount
}

/* The router's hand-off (RouterHandOff::Send) with what comes of it: an
 * accepted request is answered never, once, or twice (a duplicate); a
 * refused one may still meet a stray answer carrying its send ID. */
inline HandOff(sendId, accepted) {
    atomic {
        if
        :: accepted = 1;
            if
            :: skip
            :: answerCount < MAX_ANSWERS -> PeerAnswers(sendId)
            :: answerCount + 1 < MAX_ANSWERS -> PeerAnswers(sendId); PeerAnswers(sendId)
            fi
        :: accepted = 0;
            if
            :: skip
            :: answerCount < MAX_ANSWERS -> PeerAnswers(sendId)
            fi
        fi
    }
}
