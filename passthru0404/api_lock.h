// The lock of the 04.04 front end. Applications of that standard commonly
// read on one thread while they write on another, and the system's state is
// process-wide: every exported call of the front end runs inside this lock,
// one call at a time. A call that waits on the link (a read with a time-out)
// hands the lock to a waiting thread between two passes of its wait, at the
// link's wait point, and takes it back once that thread's call is done.
//
// A read that holds a message half assembled from its channel's receive
// queue (a K-line message in the caller's slot) marks that queue while it has
// handed the lock on: a call that would take from or empty the queue (another
// read of it, clearing it, a filter change) gives the lock back and waits
// until the mark is gone, so two messages are never spliced into one.
#pragma once

#include <stdint.h>

// Takes the lock for the calling thread's call; returns once it is its turn.
// A call entered with yields true hands the lock on at the link's wait
// points; any other keeps it to its end.
void ApiLockEnter(bool yields = false);

// Ends the calling thread's turn.
void ApiLockLeave();

// True while another thread waits for a turn.
bool ApiLockWanted();

// The link's wait-point hook (installed when the front end is loaded): when
// another thread waits in ApiLockEnter, lets it run its call and returns
// once the lock is back. Does nothing for a thread that does not hold the
// lock, in a call that does not yield, or when no one waits. Returns false
// when the read the calling thread runs lost its channel meanwhile.
bool ApiLockWaitPoint(bool holding);

// The read the calling thread's call runs, from its start to its end: the
// wait points mark its channel's queue while it holds a message there, and
// end its wait once the channel is no longer the one connected at `epoch`
// (passthru0404/device.h).
void ApiLockReadStarts(uint32_t ChannelID, uint32_t epoch);
void ApiLockReadEnds();

// Called inside a call before it takes from or changes the receive queue of
// ChannelID: while another thread's read holds a message half assembled from
// that queue, hands the lock back to it until the message is whole.
void ApiLockAwaitQueue(uint32_t ChannelID);
