// The candump log form (`candump -L`, canplayer, python-can's .log):
//   (1765790000.123456) hs 7E8#0322F190
//   (0.002540) can0 18DAF110#100D62F190 R
// one frame a line: the time stamp in seconds, the interface's name, the
// identifier (3 hex digits: 11-bit; 8: 29-bit), '#' and the data (0 to 8
// bytes as hex pairs); python-can adds the direction, R or T. Error frames
// (identifier with the error flag, 20000000) carry no frame for the bus and
// are passed over; remote frames (ID#R) and CAN FD frames (ID##F...) are
// refused, as is anything else that is not such a line. Blank lines are
// passed over.
#pragma once

#include <string>
#include <vector>

#include "sim/log_frame.h"

namespace sim {

// Every frame of `text` in file order; false with the first bad line.
bool read_candump_log(const std::string& text, std::vector<LogFrame>* frames, LogError* error);

}  // namespace sim
