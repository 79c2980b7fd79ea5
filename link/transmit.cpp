// Transmit side of the device link. Messages are packed byte by byte into a
// staging buffer (8 header bytes, then exactly `size` data bytes) and written
// in chunks of whole messages that the line carries within the port's write
// time-out (about 18,700 bytes at 750000 bit/s, 2,880 at 115200), so a write
// the time-out ends early is the exception; when one does, only its unsent
// tail is written next. A failed write is reported, the port closed, reopened
// and the unsent bytes written once more. 'C' traces go out only while the
// debug channel is open.
#include "link/transmit.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/receive.h"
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

// Closes the port and opens it again as it was. A reopen that fails leaves
// no port held, so the next operation finds the interface again.
bool reopen_port()
{
    com_close(&hCommPort);
    com_read_wait = READ_WAIT_UNSET;
    int32_t rc = CommPortPath[0] != '\0'
                     ? com_open_name(&hCommPort, CommPortPath, CommBaudRate, COM_DATA_BITS, COM_STOP_BITS,
                                     COM_PARITY_NONE)
                     : com_open(&hCommPort, CommPortNum, CommBaudRate, COM_DATA_BITS, COM_STOP_BITS,
                                COM_PARITY_NONE);
    if (rc == 0)
        return true;
    if (hCommPort >= 0)
        com_close(&hCommPort);
    hCommPort = -1;
    return false;
}

// Puts one chunk on the line. A write may end early (the port's write
// time-out: CTS held off, a slow line) and say so only in its count, so the
// count of every write is examined and only the unsent tail written next; no
// byte goes out twice. A failed write is reported under the caller's name and
// repaired once by reopening the port and writing the tail again. Whatever has
// not gone out when the chunk's time (its line time plus JMSG_WRITE_HOLD_MS)
// is up is a failed write. *p_done receives the bytes that went out.
int32_t write_chunk(const uint8_t* bytes, uint32_t count, const char* caller, uint32_t* p_done)
{
    const uint32_t start = GetTickCount();
    const uint32_t line_ms = JmsgLineTimeMs(count);
    const uint32_t limit = line_ms > UINT32_MAX - JMSG_WRITE_HOLD_MS ? UINT32_MAX
                                                                     : line_ms + JMSG_WRITE_HOLD_MS;
    uint32_t done = 0;
    bool reopened = false;
    int32_t result = STATUS_NOERROR;
    while (done < count) {
        uint32_t written = 0;
        int32_t rc = com_write(&hCommPort, bytes + done, count - done, &written);
        if (rc != 0) {
            if (reopened) {
                result = ERR_FAILED;
                break;
            }
            reopened = true;
            DbgPrintf(DBG_ERROR, "%s com_write returned %ld, retry", caller, (long)rc);
            if (!reopen_port()) {
                result = ERR_FAILED;
                break;
            }
            continue;
        }
        done += written < count - done ? written : count - done;
        if (done < count && GetTickCount() - start >= limit) {
            DbgPrintf(DBG_ERROR, "%s com_write timed out, %lu of %lu bytes not sent", caller,
                      (unsigned long)(count - done), (unsigned long)count);
            result = ERR_FAILED;
            break;
        }
    }
    *p_done = done;
    return result;
}

// Messages of p_msg[first ..] that lie whole within the first `done` bytes
// of their chunk.
uint32_t whole_messages(const JMSG* p_msg, uint32_t first, uint32_t last, uint32_t done)
{
    uint32_t end = 0, whole = 0;
    for (uint32_t i = first; i < last; ++i) {
        end += JMSG_HEADER_SIZE + p_msg[i].size;
        if (end > done)
            break;
        ++whole;
    }
    return whole;
}

}  // namespace

void JmsgTrace(char letter, const uint8_t* header, const uint8_t* data, uint32_t shown)
{
    if (!DbgChannelOpen())
        return;
    // "(TTTTTTTT) II SS DD FF" and " XX" per data byte, each appended as far
    // as it fits: the rendering is cut at 239. By hand rather than formatting
    // calls: every message on the line passes here while the debug channel
    // is open.
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t fields[] = {header[HDR_ID], header[HDR_SIZE], header[HDR_DEV_OP],
                              header[HDR_FLAGS_TYPE]};
    size_t at = 0;
    DbgBuffer[at++] = '(';
    for (uint32_t i = HDR_TIMESTAMP; i < JMSG_HEADER_SIZE; ++i) {
        DbgBuffer[at++] = kHex[header[i] >> 4];
        DbgBuffer[at++] = kHex[header[i] & 0x0F];
    }
    DbgBuffer[at++] = ')';
    for (uint8_t field : fields) {
        DbgBuffer[at++] = ' ';
        DbgBuffer[at++] = kHex[field >> 4];
        DbgBuffer[at++] = kHex[field & 0x0F];
    }
    for (uint32_t i = 0; i < shown && at < sizeof DbgBuffer - 1; ++i) {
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
    uint32_t done = 0;
    return write_chunk(buf, JMSG_HEADER_SIZE + size, "JmsgSendCmd", &done);
}

uint32_t JmsgLineTimeMs(uint32_t bytes)
{
    if (CommBaudRate == 0)
        return 0;
    uint64_t ms = ((uint64_t)bytes * JMSG_BITS_PER_BYTE * 1000 + CommBaudRate - 1) / CommBaudRate;
    return ms > UINT32_MAX ? UINT32_MAX : (uint32_t)ms;
}

uint32_t JmsgChunkBytes()
{
    if (CommBaudRate == 0)
        return JMSG_STAGING_SIZE;
    uint64_t fits = (uint64_t)CommBaudRate * COM_WRITE_TIMEOUT_MS / (JMSG_BITS_PER_BYTE * 1000);
    if (fits < JMSG_HEADER_SIZE + JMSG_MAX_SIZE)
        return JMSG_HEADER_SIZE + JMSG_MAX_SIZE;
    return fits > JMSG_STAGING_SIZE ? JMSG_STAGING_SIZE : (uint32_t)fits;
}

int32_t JmsgSendMsgs(const JMSG* p_msg, uint32_t num_msgs, uint32_t timeout)
{
    return JmsgSendMsgsCounted(p_msg, num_msgs, timeout, nullptr);
}

int32_t JmsgSendMsgsCounted(const JMSG* p_msg, uint32_t num_msgs, uint32_t /*timeout*/,
                            uint32_t* p_sent)
{
    if (p_sent)
        *p_sent = 0;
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

    const uint32_t chunk = JmsgChunkBytes();
    uint8_t staging[JMSG_STAGING_SIZE];
    uint32_t staged = 0;
    uint32_t first = 0;   // first message of the chunk being staged
    for (uint32_t i = 0; i <= num_msgs; ++i) {
        uint32_t length = i < num_msgs ? JMSG_HEADER_SIZE + p_msg[i].size : 0;
        if (staged > 0 && (i == num_msgs || staged + length > chunk)) {
            uint32_t done = 0;
            int32_t rc = write_chunk(staging, staged, "JmsgSendMsgs", &done);
            if (rc != STATUS_NOERROR) {
                if (p_sent)
                    *p_sent = first + whole_messages(p_msg, first, i, done);
                return rc;
            }
            staged = 0;
            first = i;
        }
        if (i == num_msgs)
            break;
        const JMSG* m = &p_msg[i];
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
    if (p_sent)
        *p_sent = num_msgs;
    return STATUS_NOERROR;
}
