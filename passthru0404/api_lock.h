// The lock of the 04.04 front end. Applications of that standard commonly
// read on one thread while they write on another, and the system's state is
// process-wide: every exported call of the front end runs inside this lock,
// one call at a time. A call that waits on the link (a read with a time-out)
// hands the lock to a waiting thread between two passes of its wait, at the
// link's wait point, and takes it back once that thread's call is done.
#pragma once

// Takes the lock for the calling thread's call; returns once it is its turn.
// A call entered with yields true hands the lock on at the link's wait
// points; any other keeps it to its end.
void ApiLockEnter(bool yields = false);

// Ends the calling thread's turn.
void ApiLockLeave();

// The link's wait-point hook (installed when the front end is loaded): when
// another thread waits in ApiLockEnter, lets it run its call and returns
// once the lock is back. Does nothing for a thread that does not hold the
// lock, in a call that does not yield, or when no one waits.
void ApiLockWaitPoint();
