// Buffer clearing: the I/O controls CLEAR_TX_BUFFER and CLEAR_RX_BUFFER of
// PassThruIoctl, run after its common entry (passthru/config.h) has passed
// them. The filter operations clear the receive queue through that entry.
#pragma once

#include <stdint.h>

// Nothing waits for transmission on the host: 0 for a channel of the table,
// 2 with an 'E' text for any other ID.
int32_t ClearTxBuffer(uint32_t ChannelID);

// Sorts what the port holds into the queues, tells the bus's CAN device to
// drop what it buffers (not on the K-line), waits until the interface has
// answered a request behind that (everything it sent before is sorted), then
// empties the channel's own queue; its overflow mark and flags stay. 0, or 2 for an ID outside the
// channel table. A clear command that cannot be written is reported as the
// last error; the queue is emptied all the same.
int32_t ClearRxBuffer(uint32_t ChannelID);
