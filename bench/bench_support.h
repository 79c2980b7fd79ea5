// What the benchmarks share: the build folder they run from, and the count of
// the process's heap allocations (bench/count_allocations.cpp, linked into the
// benchmarks that report allocations per call).
#pragma once

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>

// Every operator new of the process so far.
extern std::atomic<uint64_t> BenchAllocations;

// The build folder: $VEXILOR_BUILD_DIR, else the folder above the one that
// holds the running benchmark (<build>/bench).
inline std::string BenchBuildDir()
{
    if (const char* env = getenv("VEXILOR_BUILD_DIR"))
        return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    std::string path(exe, (size_t)n);
    path = path.substr(0, path.rfind('/'));   // <build>/bench
    return path.substr(0, path.rfind('/'));   // <build>
}

// True when every program a benchmark runs (paths below the build folder) is
// there; otherwise says on stderr what to build and gives false.
inline bool BenchProgramsBuilt(const char* bench, const std::string& build,
                               std::initializer_list<const char*> programs, const char* what)
{
    for (const char* program : programs) {
        if (access((build + program).c_str(), F_OK) != 0) {
            fprintf(stderr, "%s: %s%s is missing; build %s first (or set VEXILOR_BUILD_DIR)\n",
                    bench, build.c_str(), program, what);
            return false;
        }
    }
    return true;
}
