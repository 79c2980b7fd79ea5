// The point between two passes of a wait on the link (a read with a time-out,
// a wait for the interface's answer). A front end that serialises the calls of
// several application threads releases its lock here, so another thread's
// operation runs between the passes instead of after the whole wait. Without
// a hook it does nothing.
//
// `holding`: the waiting operation holds a message half assembled from its
// channel's receive queue (a K-line message begun in the caller's slot), so
// another thread's call must not take from or empty that queue before the
// operation's next pass. The hook returns false when the wait must end: what
// it waits on went away while another thread's call ran (the channel was
// disconnected, the device closed).
#pragma once

typedef bool (*WAIT_POINT_HOOK)(bool holding);

extern WAIT_POINT_HOOK WaitPointHook;

inline bool WaitPoint(bool holding = false)
{
    return WaitPointHook ? WaitPointHook(holding) : true;
}
