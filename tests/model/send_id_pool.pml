/* The synchronous send-ID pool (relay/send_id_pool.*): a LIFO stack of free
 * send IDs. Lending and giving back are each one indivisible step, as the
 * pool's own synchronisation makes them; the pool touches no wait slot.
 *
 * A send ID is its sequence number times ID_SLOTS plus its slot index. The
 * sequence numbers are the pool's exact release count, never more than the
 * model's SENDERS * SENDS sends, not taken modulo anything: no two sends of
 * the model share an ID, as in the code, whose 2^18 sequence numbers come
 * round again only after that many releases. The assertion in PoolRelease
 * shows that an ID always fits its byte. */

#define ID_SLOTS 4 /* slot indexes 1..3 fit; CAPACITY stays below */
#define MakeSendId(slotIndex, sequence) ((sequence) * ID_SLOTS + (slotIndex))
#define SlotIndexOf(sendId) ((sendId) % ID_SLOTS)

byte poolStack[CAPACITY]; /* the free IDs sit at [handedOut, CAPACITY) */
byte handedOut;
byte releaseCount;

inline PoolFill(i) {
    for (i : 0 .. CAPACITY - 1) {
        poolStack[i] = MakeSendId(i + 1, 0)
    }
}

/* SendIDPool::Allocate: the ID on top, or 0 when every ID is lent out. */
inline PoolAllocate(sendId) {
    atomic {
        if
        :: handedOut < CAPACITY ->
            sendId = poolStack[handedOut];
            poolStack[handedOut] = 0;
            handedOut++
        :: else -> sendId = 0
        fi
    }
}

/* SendIDPool::Release: back on top, under a new sequence number. */
inline PoolRelease(sendId) {
    atomic {
        assert(handedOut > 0);
        releaseCount++;
        assert(MakeSendId(CAPACITY, releaseCount) < 256);
        handedOut--;
        poolStack[handedOut] = MakeSendId(SlotIndexOf(sendId), releaseCount)
    }
}
