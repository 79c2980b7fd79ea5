// A raw CAN frame in the candump/cansend text form "ID#DATA" (7E0#0322F190,
// 18DAF110#0462F190): three hex digits for an 11-bit identifier, eight for a
// 29-bit one, then 0 to 8 data bytes. The codec the frame commands and the
// SLCAN bridge share; it knows nothing of the pass-thru library.
#pragma once

#include <stdint.h>

#include <string>

inline constexpr size_t CAN_MAX_DATA = 8;
inline constexpr uint32_t CAN_MAX_ID_11 = 0x7FF;
inline constexpr uint32_t CAN_MAX_ID_29 = 0x1FFFFFFF;

struct CanFrame {
    uint32_t id = 0;
    bool ext29 = false;
    uint8_t size = 0;
    uint8_t data[CAN_MAX_DATA] = {};
};

// "ID#DATA"; the identifier's width comes from its digits (up to three:
// 11-bit, eight: 29-bit, any other count neither) unless `force29` makes
// every identifier of up to eight digits 29-bit.
// Data bytes may be separated by dots. False with `error` set otherwise.
bool ParseCanFrame(const std::string& text, bool force29, CanFrame* frame, std::string* error);

// An identifier alone, by the same rule: "7E8" 11-bit, "18DAF110" 29-bit.
bool ParseCanId(const std::string& text, bool force29, uint32_t* id, bool* ext29);

// "7E0#0322F190" / "18DAF110#0462F190".
std::string FormatCanFrame(const CanFrame& frame);

// "(12.345678) hs 7E8#0322F190": the form vexilor-sim's bus trace uses, with
// a time in microseconds.
std::string CandumpLine(uint64_t time_us, const char* bus, const CanFrame& frame);
