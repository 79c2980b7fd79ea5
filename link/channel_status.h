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

// Channels that were connected on an interface that no longer holds them:
// found again after the link failed (the probe stops every channel), or
// restarted by a firmware update. Their filters and periodic messages are
// gone from it, so calls on them fail, saying why, until the application
// connects them again; PassThruClose forgets them.
extern uint32_t ChannelsLost;

// The connected channels become lost ones.
inline void ChannelsLoseAll()
{
    ChannelsLost |= ChannelStatus;
    ChannelStatus = 0;
}

// A channel ID of 32 or more has no bit and is never connected; shifting by
// it would be undefined, so no caller tests the mask any other way.
inline bool ChannelConnected(uint32_t channel)
{
    return channel < CHANNEL_STATUS_BITS && ((ChannelStatus >> channel) & 1u);
}

inline bool ChannelLost(uint32_t channel)
{
    return channel < CHANNEL_STATUS_BITS && ((ChannelsLost >> channel) & 1u);
}
