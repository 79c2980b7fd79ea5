// Counts every heap allocation of the process, so a benchmark can show that
// the calls it measures allocate nothing.
#include <stdlib.h>

#include <new>

#include "bench/bench_support.h"

std::atomic<uint64_t> BenchAllocations{0};

// The replaced operators pair malloc with free; GCC, seeing free inlined
// where a delete was written, would take it for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size)
{
    BenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
