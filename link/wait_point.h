// The point between two passes of a wait on the link (a read with a time-out,
// a wait for the interface's answer). A front end that serialises the calls of
// several application threads releases its lock here, so another thread's
// operation runs between the passes instead of after the whole wait. Without
// a hook it does nothing.
#pragma once

typedef void (*WAIT_POINT_HOOK)(void);

extern WAIT_POINT_HOOK WaitPointHook;

inline void WaitPoint()
{
    if (WaitPointHook)
        WaitPointHook();
}
