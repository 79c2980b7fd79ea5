// The flow-control filters as the 04.04 front end needs them: whether a
// segmented ISO 15765 message has the filter the interface paces it by, and
// the flow-control frames brought up to the block size and separation time
// set after their filters were started.
#pragma once

#include <stdint.h>

#include "include/j2534.h"

// True when a flow-control filter of ISO 15765 channel ChannelID sends its
// flow control with the message's identifier (and address byte): the
// identifier the message goes out with, whose receiver's flow control that
// filter lets in.
bool FlowControlFilterFor(uint32_t ChannelID, const PASSTHRU_MSG* msg);

// Writes the flow-control frame of every flow-control filter of ISO 15765
// channel ChannelID again, with the block size and separation time of its
// bus's record now, where they differ. ERR_FAILED when a write fails.
int32_t RefreshFlowControl(uint32_t ChannelID);
