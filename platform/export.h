// Marks the functions the library exports. On Windows the .def files name
// the exports; on Linux everything else stays hidden.
#pragma once

#if defined(_WIN32)
#define ZORB_API extern "C"
#else
#define ZORB_API extern "C" __attribute__((visibility("default")))
#endif
