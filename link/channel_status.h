// The mask of connected channels: bit n is set while channel n is connected.
#pragma once

#include <stdint.h>

// Channel IDs, the system's own numbers of connected channels.
enum : uint32_t {
    CHANNEL_ISO9141 = 3,
    CHANNEL_ISO14230 = 4,
    CHANNEL_CAN = 5,
    CHANNEL_ISO15765 = 6,
    CHANNEL_MSCAN = 11,
    CHANNEL_MSISO15765 = 12,
    CHANNEL_SWCAN = 13,
    CHANNEL_SWISO15765 = 14,
};

enum : uint32_t { CHANNEL_STATUS_BITS = 32 };

extern uint32_t ChannelStatus;

// A channel ID of 32 or more has no bit and is never connected; shifting by
// it would be undefined, so no caller tests the mask any other way.
inline bool ChannelConnected(uint32_t channel)
{
    return channel < CHANNEL_STATUS_BITS && ((ChannelStatus >> channel) & 1u);
}
