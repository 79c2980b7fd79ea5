// Readable lines for the trace of vexilor-sim: one line per message in either
// direction, with the wire bytes and the codes spelt out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

inline constexpr size_t TRACE_DATA_SHOWN = 16;   // data bytes shown before "..."

// "SYS READ VERSION", "CAN WRITE TX_MSG 29BIT", "MEM WRITE DATA 0x2000+128", ...
std::string describe(const uint8_t* msg, size_t count);
// "   12.345 host  00 00 F2 0D (00000000) | SYS READ VERSION" and the like,
// without a line end.
std::string trace_line(TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                       const std::string& text);

}  // namespace sim
