// GetTickCount and Sleep on the monotonic clock: milliseconds since an
// arbitrary start, wrapping at 2^32 like the Windows tick count, so elapsed
// times are the unsigned 32-bit difference of two counts.
#include <errno.h>
#include <time.h>

#include "platform/win32.h"

namespace {
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kNsPerMs = 1000000;
}  // namespace

DWORD WINAPI GetTickCount(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms = (uint64_t)now.tv_sec * kMsPerSecond + (uint64_t)now.tv_nsec / kNsPerMs;
    return (DWORD)ms;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    struct timespec left;
    left.tv_sec = (time_t)(dwMilliseconds / kMsPerSecond);
    left.tv_nsec = (long)((dwMilliseconds % kMsPerSecond) * kNsPerMs);
    // A signal cuts the sleep short: sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
