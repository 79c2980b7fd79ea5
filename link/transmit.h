// Transmit side of the device link: builds and writes JMSG messages, traces
// them, and repairs one failed write by reopening the port and writing again.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t {
    JMSG_MAX_BATCH = 1000,                                  // largest batch a caller sends
    JMSG_STAGING_SIZE = JMSG_MAX_BATCH * JMSG_RECORD_SIZE,  // one write holds the largest batch
    JMSG_SEND_TIMEOUT = 100,                                // the timeout callers pass
    JMSG_TRACE_MSGS_BYTES = 32,                             // data bytes JmsgSendMsgs traces
};

// Builds one message (id 0, timestamp 0) and writes it. Returns 0 or 7; a
// size above JMSG_MAX_SIZE, or data missing for a nonzero size, is refused
// with 7 and an 'E' text, nothing written.
int32_t JmsgSendCmd(uint8_t device, uint8_t operation, uint8_t object_type, uint32_t size,
                    const void* p_data_buffer, uint32_t timeout);

// Writes num_msgs prepared records (20 bytes apart; a single JMSG_L may be
// passed as the only message) in one write. Returns 0 or 7. A batch beyond
// JMSG_STAGING_SIZE bytes goes out in consecutive full chunks of whole
// messages, one write each; a chunk that cannot be written ends the call
// with 7. In an array of several records each must carry at most 12 bytes,
// else the call is refused with 7 and an 'E' text, nothing written.
int32_t JmsgSendMsgs(const JMSG* p_msg, uint32_t num_msgs, uint32_t timeout);

// While the debug channel is open: renders a message into DbgBuffer as
// "(tttttttt) id size dev_op flags_type dd ..." showing `shown` data bytes,
// cut at 239 characters, and passes it to DbgMsg with the letter. Does
// nothing while the channel is closed.
void JmsgTrace(char letter, const uint8_t* header, const uint8_t* data, uint32_t shown);
