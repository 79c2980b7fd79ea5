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

extern uint32_t ChannelStatus;

inline bool ChannelConnected(uint32_t channel) { return (ChannelStatus >> channel) & 1u; }
