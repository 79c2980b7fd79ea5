// Marks the functions the library exports and gives the calling convention
// of the pass-thru operations. On Windows the .def files name the exports; on
// Linux everything else stays hidden and the convention is the native one.
// WINAPI is spelt as the platform's own headers spell it, so either may come
// first.
#pragma once

#if defined(_WIN32)
#define ZORB_API extern "C"
#ifndef WINAPI
#define WINAPI __stdcall
#endif
#else
#define ZORB_API extern "C" __attribute__((visibility("default")))
#ifndef WINAPI
#define WINAPI
#endif
#endif
