// The names of the negative response codes of ISO 14229 (UDS), as a negative
// answer is printed: "7F 22 31 requestOutOfRange".
#pragma once

#include <stdint.h>

// The code's name, or "unknownNegativeResponseCode".
const char* NegativeResponseName(uint8_t code);

inline constexpr uint8_t UDS_NEGATIVE_RESPONSE = 0x7F;
inline constexpr uint8_t UDS_RESPONSE_PENDING = 0x78;
