/* The auto-reset event's wake-up (host/os_posix.cpp, CEvent), checked by
 * spin: a Set racing a Wait that goes to sleep never leaves the waiter
 * asleep with the signal raised.
 *
 * Set raises the flag, then reads the sleeper count, and wakes a sleeper
 * under the mutex only when it saw one. Wait, under the mutex, counts
 * itself a sleeper, then takes the flag, and sleeps on the condition
 * variable only when it found none. The flag's store and the count are
 * sequentially consistent, so each step below is one step of a single
 * order: either the waiter's take sees the flag or Set's load sees the
 * sleeper, whose mutex it then takes.
 *
 * Planted fault -DFAULT_SET_STORE_RELEASE: Set's flag store made a release
 * store, so its load of the count may pass it (the store-load reordering
 * that x86 allows too). The waiter then sleeps for ever beside a raised
 * flag, which pan reports as an invalid end state.
 *
 * The condition variable: a wait lets the mutex go and sleeps in one step,
 * a signal wakes the sleeper. A spurious wake-up only runs the loop once
 * more, so it is left out; so is Wait's spin, which only looks. */

bit signaled;
byte sleepers;
bit locked; /* the event's mutex */
bit asleep; /* the waiter sleeps on the condition variable */
bit woken;

inline Lock() {
    atomic { locked == 0 -> locked = 1 }
}

inline Take(taken) {
    atomic { taken = signaled; signaled = 0 } /* exchange(false) */
}

proctype Setter() {
    byte seen;
#ifdef FAULT_SET_STORE_RELEASE
    seen = sleepers;
    signaled = 1;
#else
    signaled = 1;
    seen = sleepers;
#endif
    if
    :: seen > 0 ->
        Lock();
        if
        :: asleep -> asleep = 0; woken = 1 /* pthread_cond_signal */
        :: else
        fi;
        locked = 0
    :: else
    fi
}

proctype Waiter() {
    bit taken;
    Take(taken);
    if
    :: taken
    :: else ->
        Lock();
        sleepers++;
        do
        :: Take(taken);
            if
            :: taken -> break
            :: else ->
                atomic { locked = 0; asleep = 1 } /* pthread_cond_wait */
                atomic { woken -> woken = 0 };
                Lock()
            fi
        od;
        sleepers--;
        locked = 0
    fi
}

init {
    atomic { run Setter(); run Waiter() }
    _nr_pr == 1; /* both ended: the waiter took the signal */
    assert(!signaled && sleepers == 0)
}
