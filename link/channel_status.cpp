// The mask of connected channels. Connect sets a bit, disconnect and the
// interface's stop reports clear one, PassThruClose clears them all.
#include "link/channel_status.h"

uint32_t ChannelStatus = 0;
