// The arguments of the exported operations as the internals take them. The
// J2534 types are unsigned long: 32 bits on Windows, 64 on Linux. An ID or a
// protocol wider than 32 bits names nothing the system has, and must not be
// taken for the value of its low bits (channel 0x1_0000_0005 is not 5).
#pragma once

#include <stdint.h>

#include "diag/dbgmsg.h"

inline bool ArgFits32(unsigned long value)
{
    return ((uint64_t)value >> 32) == 0;
}

// `status` with an 'E' text naming the call and the argument.
inline int32_t RefuseWideArg(const char* call, const char* arg, int32_t status)
{
    DbgPrintf(DBG_ERROR, "%s %s wider than 32 bits", call, arg);
    return status;
}
