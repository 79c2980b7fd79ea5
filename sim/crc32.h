// CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF), the checksum the interface uses to verify a received
// firmware image. Incremental: pass the previous result to continue.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sim {

uint32_t crc32_ieee(const uint8_t* bytes, size_t count, uint32_t crc = 0);

}  // namespace sim
