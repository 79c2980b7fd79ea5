#include "diag/decimal.h"

char* PutDecimal(char* out, int32_t value)
{
    // The magnitude in 32 unsigned bits, so the most negative value needs no
    // case of its own.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    if (value < 0)
        *out++ = '-';
    char digits[DECIMAL_MAX_CHARS];
    unsigned n = 0;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}
