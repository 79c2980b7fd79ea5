// The time stamp of a log line.
#include "sim/log_frame.h"

#include <ctype.h>

namespace sim {

namespace {

constexpr size_t US_DIGITS = 6;

}  // namespace

// Rejects text with no dot, with no digit on either side of it, or with more digits than
// LOG_MAX_SECOND_DIGITS or LOG_MAX_FRACTION_DIGITS; the second-digit limit keeps `seconds` from
// overflowing.
bool parse_log_seconds(const std::string& text, uint64_t* us)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot > LOG_MAX_SECOND_DIGITS || dot + 1 == text.size() ||
        text.size() - dot - 1 > LOG_MAX_FRACTION_DIGITS)
        return false;
    uint64_t seconds = 0, fraction = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        if (!isdigit((unsigned char)text[i])) return false;
        if (i < dot) seconds = seconds * 10 + (uint64_t)(text[i] - '0');
    }
    // Reads exactly six fraction digits and pads short fractions with zeros: "12.5" gives 500000
    // and so 12500000 µs, while "1.1234567" drops its seventh digit.
    for (size_t i = 0; i < US_DIGITS; ++i) {
        const size_t at = dot + 1 + i;
        fraction = fraction * 10 + (at < text.size() ? (uint64_t)(text[at] - '0') : 0);
    }
    *us = seconds * LOG_US_PER_S + fraction;
    return true;
}

}  // namespace sim
