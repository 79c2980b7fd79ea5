// Vector ASC files, in the dialects python-can's own reader takes:
//   date Mon Dec 14 06:12:01.123 pm 2026
//   base hex  timestamps absolute          (or dec: identifiers, DLC, data)
//   internal events logged                 (or "no internal events logged")
//   // comments
//   Begin Triggerblock Mon Dec 14 06:12:01.123 pm 2026
//      0.000000 Start of measurement
//      0.012345 1  7E8             Rx   d 8 03 62 F1 90 AA AA AA AA
//      0.013000 2  18DAF110x       Tx   d 3 01 02 03  Length = 0 BitCount = 0
//      0.014000 1  ErrorFrame
//   End TriggerBlock
// A frame line: time stamp, channel number, identifier (29-bit with an x),
// Rx or Tx, d, the DLC (0..8) and that many data bytes (what follows them,
// such as "Length = ...", is not read). Error frames and the other events
// a line with a time stamp may carry (start of measurement, statistics,
// chip states) are passed over, as python-can passes them over; remote
// frames (r) and CAN FD frames (CANFD) are refused, and so is a line that
// neither has a time stamp nor is one of the header lines above.
#pragma once

#include <string>
#include <vector>

#include "sim/log_frame.h"

namespace sim {

// Every frame of `text` in file order, the channel as its number's text
// ("1"); false with the first bad line.
bool read_asc_log(const std::string& text, std::vector<LogFrame>* frames, LogError* error);

}  // namespace sim
