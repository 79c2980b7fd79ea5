#include "diag/decimal.h"

char* PutDecimal(char* out, int32_t value)
{
    // The magnitude in 32 unsigned bits, so the most negative value needs no
    // case of its own.
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    if (value < 0)
        *out++ = '-';
    char* end = out + 1;
    for (uint32_t rest = magnitude / 10; rest != 0; rest /= 10)
        ++end;
    char* p = end;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    return end;
}
