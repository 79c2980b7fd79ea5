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
#include "passthru/channels.h"
#include "passthru0404/device.h"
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
// The read this thread's call runs: its channel (0: none) and the channel's
// connection it began on.
static thread_local uint32_t ReadChannel = 0;
static thread_local uint32_t ReadEpoch = 0;
// This thread's mark, for telling its own from another's.
static thread_local char ThreadMark;
// The queue held by a read that has handed the lock on: the channel it
// reads (0: none) and its thread's mark. Read and written under the lock
// only, but by whichever thread holds it.
static uint32_t HeldQueueChannel = 0;
static const char* HeldQueueOwner = nullptr;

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

bool ApiLockWanted()
{
    return ApiWaiters.load() != 0;
}

// Two channels whose messages come from one receive queue (the K-line's two).
static bool SameQueue(uint32_t a, uint32_t b)
{
    RX_QUEUE qa, qb;
    return ChannelQueue(a, &qa) && ChannelQueue(b, &qb) && qa.buffer == qb.buffer;
}

void ApiLockAwaitQueue(uint32_t ChannelID)
{
    const bool yields = ApiLockYields;
    while (HeldQueueChannel != 0 && HeldQueueOwner != &ThreadMark &&
           SameQueue(HeldQueueChannel, ChannelID)) {
        // The holder is on its way back into the lock; once it waits for
        // it, it gets it before this thread's next turn.
        while (!ApiLockWanted())
            Sleep(0);
        ApiLockLeave();
        ApiLockEnter(yields);
    }
}

void ApiLockReadStarts(uint32_t ChannelID, uint32_t epoch)
{
    ReadChannel = ChannelID;
    ReadEpoch = epoch;
}

void ApiLockReadEnds()
{
    ReadChannel = 0;
}

bool ApiLockWaitPoint(bool holding)
{
    (void)ApiLockReady;
    if (!ApiLockHeld || !ApiLockYields || !ApiLockWanted())
        return true;
    if (holding && ReadChannel != 0) {
        HeldQueueChannel = ReadChannel;
        HeldQueueOwner = &ThreadMark;
    }
    ApiLockLeave();
    ApiLockEnter(true);
    if (HeldQueueOwner == &ThreadMark) {
        HeldQueueChannel = 0;
        HeldQueueOwner = nullptr;
    }
    if (ReadChannel == 0)
        return true;
    // Another read of the same queue may hold a message of its own there.
    ApiLockAwaitQueue(ReadChannel);
    return ChannelUnchanged0404(ReadChannel, ReadEpoch);
}
