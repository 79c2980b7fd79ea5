// Two critical sections make the hand-over fair: a thread that wants the
// lock first passes the gate and holds it while it waits for the lock. A
// holder at a wait point releases the lock and then queues at the gate, which
// it gets only after the waiter has taken the lock; it then waits for the
// lock until that call ends. Without the gate the releasing thread would
// often take the lock straight back (neither Windows nor POSIX locks are
// fair), and a long read would hold the others off for its whole time-out.
#include "passthru0404/api_lock.h"

#include <atomic>

#include "link/wait_point.h"
#include "platform/win32.h"

static CRITICAL_SECTION ApiGate;
static CRITICAL_SECTION ApiLock;
// Threads between the gate and the lock: someone wants a turn.
static std::atomic<unsigned> ApiWaiters{0};
// Set while this thread holds the lock, so a wait point outside a call of
// the front end leaves the lock alone.
static thread_local bool ApiLockHeld = false;
// Set while this thread's call may hand the lock on at a wait point.
static thread_local bool ApiLockYields = false;

// At load, before any call: the sections exist and the link knows the hook.
static bool ApiLockSetup()
{
    InitializeCriticalSection(&ApiGate);
    InitializeCriticalSection(&ApiLock);
    WaitPointHook = ApiLockWaitPoint;
    return true;
}
static const bool ApiLockReady = ApiLockSetup();

static void TakeTurn()
{
    EnterCriticalSection(&ApiGate);
    ApiWaiters.fetch_add(1);
    EnterCriticalSection(&ApiLock);
    ApiWaiters.fetch_sub(1);
    LeaveCriticalSection(&ApiGate);
    ApiLockHeld = true;
}

void ApiLockEnter(bool yields)
{
    TakeTurn();
    ApiLockYields = yields;
}

void ApiLockLeave()
{
    ApiLockHeld = false;
    ApiLockYields = false;
    LeaveCriticalSection(&ApiLock);
}

void ApiLockWaitPoint()
{
    (void)ApiLockReady;
    if (!ApiLockHeld || !ApiLockYields || ApiWaiters.load() == 0)
        return;
    ApiLockLeave();
    ApiLockEnter(true);
}
