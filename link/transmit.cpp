// Transmit side of the device link. Messages are packed byte by byte into a
// staging buffer (8 header bytes, then exactly `size` data bytes) and written
// with one com_write; a failed write is reported, the port closed, reopened
// and written once more. 'C' traces go out only while the debug channel is
// open. A batch larger than the staging buffer goes out in consecutive full
// chunks of whole messages, one write each, so nothing is staged past it.
#include "link/transmit.h"

#include <stdio.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "link/connection.h"
#include "include/j2534.h"
#include "serial/comdrvr.h"

namespace {

constexpr uint32_t kCmdBufferSize = JMSG_HEADER_SIZE + JMSG_MAX_SIZE;

// Header byte offsets on the wire.
enum : uint32_t {
    HDR_ID = 0,
    HDR_SIZE = 1,
    HDR_DEV_OP = 2,
    HDR_FLAGS_TYPE = 3,
    HDR_TIMESTAMP = 4,
};

void pack_header(uint8_t* out, const JMSG* m)
{
    out[HDR_ID] = m->id;
    out[HDR_SIZE] = m->size;
    out[HDR_DEV_OP] = m->dev_op;
    out[HDR_FLAGS_TYPE] = m->flags_type;
    for (uint32_t i = 0; i < sizeof m->timestamp; ++i)
        out[HDR_TIMESTAMP + i] = m->timestamp[i];
}

// Writes the bytes; on failure reports it under the caller's name, reopens the
// port and writes once more. A reopen that fails leaves no port held, so the
// next operation finds the interface again.
int32_t write_with_retry(const uint8_t* bytes, uint32_t count, const char* caller)
{
    uint32_t written = 0;
    int32_t rc = com_write(&hCommPort, bytes, count, &written);
    if (rc == 0)
        return STATUS_NOERROR;
    DbgPrintf(DBG_ERROR, "%s com_write returned %ld, retry", caller, (long)rc);
    com_close(&hCommPort);
    if (com_open(&hCommPort, CommPortNum, CommBaudRate, COM_DATA_BITS, COM_STOP_BITS,
                 COM_PARITY_NONE) != 0) {
        if (hCommPort >= 0)
            com_close(&hCommPort);
        hCommPort = -1;
        return ERR_FAILED;
    }
    rc = com_write(&hCommPort, bytes, count, &written);
    return rc == 0 ? STATUS_NOERROR : ERR_FAILED;
}

}  // namespace

void JmsgTrace(char letter, const uint8_t* header, const uint8_t* data, uint32_t shown)
{
    if (!DbgChannelOpen())
        return;
    int pos = snprintf(DbgBuffer, sizeof DbgBuffer, "(%02X%02X%02X%02X) %02X %02X %02X %02X",
                       header[HDR_TIMESTAMP], header[HDR_TIMESTAMP + 1], header[HDR_TIMESTAMP + 2],
                       header[HDR_TIMESTAMP + 3], header[HDR_ID], header[HDR_SIZE],
                       header[HDR_DEV_OP], header[HDR_FLAGS_TYPE]);
    // Each byte is appended as far as it fits: the rendering is cut at 239.
    // By hand rather than a formatting call per byte: every message on the
    // line passes here while the debug channel is open.
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = pos > 0 && (size_t)pos < sizeof DbgBuffer - 1 ? (size_t)pos : sizeof DbgBuffer - 1;
    for (uint32_t i = 0; i < shown && pos > 0 && at < sizeof DbgBuffer - 1; ++i) {
        const char piece[3] = {' ', kHex[data[i] >> 4], kHex[data[i] & 0x0F]};
        for (size_t k = 0; k < sizeof piece && at < sizeof DbgBuffer - 1; ++k)
            DbgBuffer[at++] = piece[k];
    }
    DbgBuffer[at] = '\0';
    DbgMsg(letter, DbgBuffer);
}

int32_t JmsgSendCmd(uint8_t device, uint8_t operation, uint8_t object_type, uint32_t size,
                    const void* p_data_buffer, uint32_t /*timeout*/)
{
    // The header carries the size in 8 bits.
    if (size > JMSG_MAX_SIZE) {
        DbgPrintf(DBG_ERROR, "JmsgSendCmd size %lu too large", (unsigned long)size);
        return ERR_FAILED;
    }
    if (size > 0 && p_data_buffer == nullptr) {
        DbgMsg(DBG_ERROR, "JmsgSendCmd null data");
        return ERR_FAILED;
    }
    uint8_t buf[kCmdBufferSize];
    buf[HDR_ID] = 0;
    buf[HDR_SIZE] = (uint8_t)size;
    buf[HDR_DEV_OP] = (uint8_t)(device + (operation & JMSG_OP_MASK));
    buf[HDR_FLAGS_TYPE] = object_type;
    for (uint32_t i = 0; i < sizeof(JMSG::timestamp); ++i)
        buf[HDR_TIMESTAMP + i] = 0;
    if (size > 0)
        memcpy(buf + JMSG_HEADER_SIZE, p_data_buffer, size);
    JmsgTrace(DBG_COMMAND, buf, buf + JMSG_HEADER_SIZE, size);
    return write_with_retry(buf, JMSG_HEADER_SIZE + size, "JmsgSendCmd");
}

int32_t JmsgSendMsgs(const JMSG* p_msg, uint32_t num_msgs, uint32_t /*timeout*/)
{
    if (num_msgs == 0)
        return STATUS_NOERROR;
    if (p_msg == nullptr) {
        DbgMsg(DBG_ERROR, "JmsgSendMsgs null message");
        return ERR_FAILED;
    }
    // Records of an array lie 20 bytes apart: only a lone JMSG_L may carry more.
    if (num_msgs > 1)
        for (uint32_t i = 0; i < num_msgs; ++i)
            if (p_msg[i].size > JMSG_DATA_SIZE) {
                DbgPrintf(DBG_ERROR, "JmsgSendMsgs message %lu size %u too large",
                          (unsigned long)i, (unsigned)p_msg[i].size);
                return ERR_FAILED;
            }

    uint8_t staging[JMSG_STAGING_SIZE];
    uint32_t staged = 0;
    for (uint32_t i = 0; i < num_msgs; ++i) {
        const JMSG* m = &p_msg[i];
        uint32_t length = JMSG_HEADER_SIZE + m->size;
        if (staged + length > sizeof staging) {
            if (write_with_retry(staging, staged, "JmsgSendMsgs") != STATUS_NOERROR)
                return ERR_FAILED;
            staged = 0;
        }
        uint8_t* out = staging + staged;
        pack_header(out, m);
        // A lone JMSG_L's data runs on past the 12 bytes of a JMSG record.
        const uint8_t* data = (const uint8_t*)m + JMSG_HEADER_SIZE;
        uint32_t shown = m->size < (uint32_t)JMSG_TRACE_MSGS_BYTES ? (uint32_t)m->size
                                                                     : (uint32_t)JMSG_TRACE_MSGS_BYTES;
        JmsgTrace(DBG_COMMAND, out, data, shown);
        memcpy(out + JMSG_HEADER_SIZE, data, m->size);
        staged += length;
    }
    return write_with_retry(staging, staged, "JmsgSendMsgs");
}
