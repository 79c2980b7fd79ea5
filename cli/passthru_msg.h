// The CAN and ISO 15765 message layout the tool and its SLCAN bridge write
// and read: the identifier in the first four data bytes, most significant
// first, the frame's data behind it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "include/j2534_0404.h"

inline constexpr size_t CAN_ID_BYTES = 4;

// The identifier into four bytes at `to`, most significant first.
void PutCanId(unsigned char* to, uint32_t id);
// A PASSTHRU_MSG with the protocol, the transmit flags and the bytes (the
// four identifier bytes first).
void SetMessage(PASSTHRU_MSG* msg, unsigned long protocol, unsigned long tx_flags,
                const unsigned char* bytes, size_t count);
// The identifier in a message's first four bytes.
unsigned long MessageId(const PASSTHRU_MSG& msg);
