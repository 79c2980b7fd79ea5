// Transmit side of the device link: builds and writes JMSG messages, traces
// them, and repairs one failed write by reopening the port and writing again.
// Bytes go out in chunks of whole messages that the line carries within the
// port's write time-out; the count of every write is examined and only the
// unsent tail is written again, so no byte is lost or sent twice.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t {
    JMSG_MAX_BATCH = 1000,                                  // largest batch a caller sends
    JMSG_STAGING_SIZE = JMSG_MAX_BATCH * JMSG_RECORD_SIZE,  // one write holds the largest batch
    JMSG_SEND_TIMEOUT = 100,                                // the timeout callers pass
    JMSG_TRACE_MSGS_BYTES = 32,                             // data bytes JmsgSendMsgs traces
    JMSG_BITS_PER_BYTE = 10,                                // start bit, 8 data bits, stop bit
    // Beyond the line time of its bytes, a send waits this long for a line
    // that is held (CTS off, a full buffer) before the rest counts as unsent:
    // two of the port's write time-outs (250 ms each).
    JMSG_WRITE_HOLD_MS = 500,
};

// Builds one message (id 0, timestamp 0) and writes it. Returns 0 or 7; a
// size above JMSG_MAX_SIZE, or data missing for a nonzero size, is refused
// with 7 and an 'E' text, nothing written. A message still not written whole
// when its time (line time plus JMSG_WRITE_HOLD_MS) is up is a failed write:
// an 'E' text and 7.
int32_t JmsgSendCmd(uint8_t device, uint8_t operation, uint8_t object_type, uint32_t size,
                    const void* p_data_buffer, uint32_t timeout);

// Writes num_msgs prepared records (20 bytes apart; a single JMSG_L may be
// passed as the only message). Returns 0 or 7. The batch goes out in
// consecutive chunks of whole messages, each at most JmsgChunkBytes() (a
// message larger than that alone), one write each plus the writes of any
// unsent tail; a failed write is repaired once per chunk by reopen and
// rewrite of what has not gone out. A chunk that cannot be written, or is
// not written whole within its time (its line time plus JMSG_WRITE_HOLD_MS),
// ends the call with 7 and an 'E' text. In an array of several records each
// must carry at most 12 bytes, else the call is refused with 7 and an 'E'
// text, nothing written.
int32_t JmsgSendMsgs(const JMSG* p_msg, uint32_t num_msgs, uint32_t timeout);

// JmsgSendMsgs that also tells, in *p_sent (may be null), how many of the
// leading messages went out whole: all of them on 0, fewer on 7.
int32_t JmsgSendMsgsCounted(const JMSG* p_msg, uint32_t num_msgs, uint32_t timeout,
                            uint32_t* p_sent);

// Bytes the line carries within the port's write time-out at CommBaudRate,
// never less than one largest message nor more than the staging buffer.
uint32_t JmsgChunkBytes();

// Milliseconds the line needs for `bytes` at CommBaudRate, rounded up.
uint32_t JmsgLineTimeMs(uint32_t bytes);

// While the debug channel is open: renders a message into DbgBuffer as
// "(tttttttt) id size dev_op flags_type dd ..." showing `shown` data bytes,
// cut at 239 characters, and passes it to DbgMsg with the letter. Does
// nothing while the channel is closed.
void JmsgTrace(char letter, const uint8_t* header, const uint8_t* data, uint32_t shown);
