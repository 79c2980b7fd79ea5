// Decimal text of signed 32-bit numbers, written in place without a
// formatting call: the line of every traced message and the name of every
// port a discovery tries carry one.
#pragma once

#include <stdint.h>

enum : unsigned {
    DECIMAL_MAX_CHARS = 11,   // "-2147483648"
};

// Writes `value` at `out`, with a minus sign when negative and no terminator,
// and returns the position after the last digit.
char* PutDecimal(char* out, int32_t value);
