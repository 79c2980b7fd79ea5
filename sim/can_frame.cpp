// Bus time of CAN frames and separation times.
#include "sim/can_frame.h"

#include <stdio.h>

namespace sim {

namespace {

// Bits of a data frame before the CRC delimiter, the part that is stuffed:
// SOF, arbitration, control, data and CRC.
constexpr uint32_t STUFFED_BITS_11 = 34;
constexpr uint32_t STUFFED_BITS_29 = 54;
// CRC delimiter, ACK slot and delimiter, end of frame, interframe space.
constexpr uint32_t TRAILER_BITS = 13;
// One stuff bit after every four equal bits once the first five are out.
constexpr uint32_t STUFF_RUN = 4;
constexpr uint64_t US_PER_S = 1000000;
constexpr uint8_t STMIN_MS_MAX = 0x7F;
constexpr uint8_t STMIN_US_FIRST = 0xF1;
constexpr uint8_t STMIN_US_LAST = 0xF9;
constexpr uint32_t STMIN_US_STEP = 100;
constexpr uint32_t US_PER_MS = 1000;
constexpr unsigned EXT_BASE_SHIFT = 18;   // 29-bit identifier: 11 base bits above 18 extension bits

}  // namespace

uint32_t can_frame_bits(bool ext, uint8_t len)
{
    if (len > CAN_MAX_DATA) len = CAN_MAX_DATA;
    uint32_t stuffed = (ext ? STUFFED_BITS_29 : STUFFED_BITS_11) + 8u * len;
    return stuffed + TRAILER_BITS + (stuffed - 1) / STUFF_RUN;
}

uint64_t can_frame_us(const CanFrame& frame, uint32_t bit_rate)
{
    if (bit_rate == 0) bit_rate = 1;
    uint64_t bits = can_frame_bits(frame.ext, frame.len);
    return (bits * US_PER_S + bit_rate - 1) / bit_rate;
}

uint64_t can_arbitration_key(const CanFrame& frame)
{
    // Base identifier, then the IDE bit (dominant 0 for 11-bit), then the
    // 18 extension bits.
    if (!frame.ext) return (uint64_t)(frame.id & CAN_STD_ID_MASK) << (EXT_BASE_SHIFT + 1);
    uint32_t id = frame.id & CAN_EXT_ID_MASK;
    return ((uint64_t)(id >> EXT_BASE_SHIFT) << (EXT_BASE_SHIFT + 1)) | (1ull << EXT_BASE_SHIFT) |
           (id & ((1u << EXT_BASE_SHIFT) - 1));
}

uint32_t stmin_us(uint8_t code)
{
    if (code <= STMIN_MS_MAX) return code * US_PER_MS;
    if (code >= STMIN_US_FIRST && code <= STMIN_US_LAST)
        return (uint32_t)(code - STMIN_US_FIRST + 1) * STMIN_US_STEP;
    return STMIN_MS_MAX * US_PER_MS;
}

std::string candump_text(const CanFrame& frame)
{
    char buf[16 + 2 * CAN_MAX_DATA];
    int n = frame.ext ? snprintf(buf, sizeof buf, "%08X#", (unsigned)frame.id)
                      : snprintf(buf, sizeof buf, "%03X#", (unsigned)frame.id);
    for (uint8_t i = 0; i < frame.len && i < CAN_MAX_DATA; ++i)
        n += snprintf(buf + n, sizeof buf - (size_t)n, "%02X", frame.data[i]);
    return std::string(buf, (size_t)n);
}

}  // namespace sim
