// The mask of connected channels. Connect sets a bit, disconnect and the
// interface's stop reports clear one, PassThruClose clears them all. The
// mask of lost channels: set when the interface on the link is found again
// or restarted, cleared by a connect of the channel and by PassThruClose.
#include "link/channel_status.h"

uint32_t ChannelStatus = 0;
uint32_t ChannelsLost = 0;
