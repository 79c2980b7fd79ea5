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

// Builds one message (id 0, timestamp 0) and writes it. Returns 0 or 7.
int32_t JmsgSendCmd(uint8_t device, uint8_t operation, uint8_t object_type, uint32_t size,
                    const void* p_data_buffer, uint32_t timeout);

// Writes num_msgs prepared records (20 bytes apart; a single JMSG_L may be
// passed as the only message) in one write. Returns 0 or 7.
int32_t JmsgSendMsgs(const JMSG* p_msg, uint32_t num_msgs, uint32_t timeout);

// Renders a message into DbgBuffer as "(tttttttt) id size dev_op flags_type dd ..."
// showing `shown` data bytes, and passes it to DbgMsg with the letter.
void JmsgTrace(char letter, const uint8_t* header, const uint8_t* data, uint32_t shown);
