// A CAN frame as a log file holds it, and what was wrong with a log line:
// what the readers of candump logs (sim/candump_log.h) and Vector ASC files
// (sim/asc_log.h) give the recording's analysis (sim/recording.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim/can_frame.h"

namespace sim {

struct LogFrame {
    uint64_t time_us = 0;   // the line's time stamp, whatever its origin
    std::string channel;    // candump: the interface's name; ASC: the channel number
    CanFrame frame;
    size_t line = 0;        // 1 = the file's first line
};

struct LogError {
    size_t line = 0;
    std::string what;
};

inline constexpr uint64_t LOG_US_PER_S = 1000000;
// Digits of a time stamp the readers take: seconds since 1970 in
// microseconds fit 64 bits many times over.
inline constexpr size_t LOG_MAX_SECOND_DIGITS = 12;
inline constexpr size_t LOG_MAX_FRACTION_DIGITS = 9;

// "SSS.FFF" (at least one digit each side) as microseconds, the fraction
// beyond the sixth digit cut; false for anything else.
bool parse_log_seconds(const std::string& text, uint64_t* us);

}  // namespace sim
