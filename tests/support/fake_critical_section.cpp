// The fake platform's critical sections: recursive POSIX mutexes that check
// their owner, with counts of the calls that threads read safely.
#include <atomic>

#include "tests/support/fake_internal.h"

namespace fake::detail {

namespace {
std::atomic<unsigned> enters{0};
std::atomic<unsigned> leaves{0};
std::atomic<unsigned> misuses{0};
}  // namespace

void reset_critical_sections()
{
    enters = 0;
    leaves = 0;
    misuses = 0;
}

}  // namespace fake::detail

using namespace fake::detail;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lpCriticalSection->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_lock(&lpCriticalSection->mutex);
    ++enters;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    // A recursive mutex refuses an unlock by a thread that does not own it.
    if (pthread_mutex_unlock(&lpCriticalSection->mutex) != 0)
        ++misuses;
    else
        ++leaves;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_destroy(&lpCriticalSection->mutex);
}

namespace fake {

unsigned critical_section_enters() { return enters; }
unsigned critical_section_leaves() { return leaves; }
unsigned critical_section_misuses() { return misuses; }

}  // namespace fake
