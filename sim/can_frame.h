// One CAN data frame as it travels on a bus, and what a frame costs in bus
// time: the bit count of a data frame with worst-case stuffing (every stuff
// bit the field can hold), 11- or 29-bit identifier, up to 8 data bytes,
// including the 3-bit interframe space. Also the ISO 15765 separation time
// code as a duration, and the candump text of a frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace sim {

inline constexpr size_t CAN_MAX_DATA = 8;
inline constexpr uint32_t CAN_STD_ID_MASK = 0x7FF;
inline constexpr uint32_t CAN_EXT_ID_MASK = 0x1FFFFFFF;

struct CanFrame {
    uint32_t id = 0;
    bool ext = false;        // 29-bit identifier
    uint8_t len = 0;         // data bytes, 0..8
    uint8_t data[CAN_MAX_DATA] = {};
};

// Bits a data frame occupies on the bus, worst-case stuffing, with the
// interframe space: 135 for an 8-byte 11-bit frame, 160 for a 29-bit one.
uint32_t can_frame_bits(bool ext, uint8_t len);
// Microseconds the frame occupies the bus at `bit_rate`, rounded up.
uint64_t can_frame_us(const CanFrame& frame, uint32_t bit_rate);
// Arbitration order: lower wins; an 11-bit frame beats a 29-bit one with
// the same base identifier.
uint64_t can_arbitration_key(const CanFrame& frame);
// ISO 15765 STmin code as microseconds: 0x00..0x7F ms, 0xF1..0xF9 in
// 100 us steps; reserved codes count as the longest, 127 ms.
uint32_t stmin_us(uint8_t code);
// candump text: "7E0#0322F190", "18DA10F1#3000"
std::string candump_text(const CanFrame& frame);

}  // namespace sim
