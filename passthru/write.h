// Sending vehicle messages: PassThruWriteMsgs converts application messages
// into device messages (CAN frames, ISO 15765 single frames and segmented
// series, K-line pieces), stages them and hands them to the link in batches.
#pragma once

#include <stdint.h>

#include "include/j2534.h"
#include "link/transmit.h"

enum : uint32_t {
    WRITE_BATCH = JMSG_MAX_BATCH,          // entries handed to the link at once
    WRITE_STAGING = JMSG_MAX_BATCH + 1,    // room for the resume message behind a last frame
    WRITE_MIN_TIMEOUT_MS = 1500,           // a smaller Timeout counts as this
    WRITE_TIMEOUT_RESERVE_MS = 500,        // kept back from the per-message allowance
    WRITE_BATCH_ALLOWANCE_MS = 1500,       // the time limit grows by this per hand-over
    WRITE_SEGMENT_MIN_TIMEOUT_MS = 1000,   // least allowance of a segmented message's frames
    WRITE_COMPLETION_WAIT_MS = 4999,       // the completion reply must come within this
    ISO15765_MAX_PAYLOAD = 4095,           // the first frame's 12-bit length
    ISO15765_SF_MAX_DATA_SIZE = 11,        // the largest message (DataSize) sent as a single frame
    KLINE_MAX_MESSAGE = 4128,              // PASSTHRU_MSG.Data
};

// PassThruWriteMsgs. Every message is checked before anything is sent. The
// count written back is the number of messages all of whose frames went out
// in successful link writes.
int32_t ZorbWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                      uint32_t Timeout);
