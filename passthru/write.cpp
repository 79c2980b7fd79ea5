// PassThruWriteMsgs. One pass of the main loop builds one device message (a
// frame or a K-line piece, and behind a last consecutive frame the resume
// message) into the staging area; the area goes to the link whenever every
// message is converted or it holds WRITE_BATCH entries. The host does not
// wait for flow control: the interface paces a segmented message by the
// receiver's flow control, each frame carrying its time allowance.
#include "passthru/write.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "link/discovery.h"
#include "link/receive.h"
#include "link/wait_point.h"
#include "passthru/channels.h"

namespace {

enum : uint32_t {
    CAN_ID_FIELD = 4,        // Data[0..3]: the identifier field of the application
    CAN_ID_BYTES_11 = 2,
    CAN_ID_BYTES_29 = 4,
    CAN_FRAME_DATA = 8,      // data bytes of a CAN frame
    CAN_MSG_MAX = CAN_ID_FIELD + CAN_FRAME_DATA,
    FF_NEXT_INDEX = 10,      // Data index after a first frame's payload, extended or not
    KLINE_PIECE = JMSG_DATA_SIZE,
    DEAD_PORT_PAUSE_MS = 10,  // between two failed reads of the completion wait
};
enum : uint8_t {
    PCI_FIRST_FRAME = 0x10,
    PCI_CONSECUTIVE_FIRST = 0x21,
    PCI_CONSECUTIVE_WRAP = 0x20,
    PCI_CONSECUTIVE_LAST = 0x2F,
    PCI_LENGTH_HIGH_MASK = 0x0F,
};

// State of one call: the staging area and where the conversion stands.
struct Transfer {
    uint8_t device;
    JMSG MsgBuf[WRITE_STAGING];
    uint8_t EndsMsg[WRITE_STAGING];  // 1: the entry is the last frame or piece of its message
    uint32_t MsgBufIndex;
    uint32_t TxMsgs;
    uint32_t DataIndex;
    uint8_t ConsecutivePCI;
    uint32_t PerMsgTimeout;
    uint32_t Sent;                   // messages whose every frame went out
};

uint32_t add_saturating(uint32_t a, uint32_t b)
{
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

bool extended(const PASSTHRU_MSG* m) { return (m->TxFlags & ISO15765_ADDR_TYPE) != 0; }
bool ext29(const PASSTHRU_MSG* m) { return (m->TxFlags & CAN_29BIT_ID) != 0; }

// A message the conversion can carry: CAN 4..12 bytes, ISO 15765 from its
// identifier field (and extended address) to 4095 payload bytes, K-line at
// most the 4128 bytes of Data.
bool valid_message(uint32_t ChannelID, const PASSTHRU_MSG* m)
{
    const unsigned long n = m->DataSize;
    if (ChannelIsCan(ChannelID))
        return n >= CAN_ID_FIELD && n <= CAN_MSG_MAX;
    if (ChannelIsIso15765(ChannelID)) {
        const unsigned long head = CAN_ID_FIELD + (extended(m) ? 1 : 0);
        return n >= head && n <= head + ISO15765_MAX_PAYLOAD;
    }
    return n <= KLINE_MAX_MESSAGE;
}

void convert_can(Transfer* t, const PASSTHRU_MSG* m, JMSG* e)
{
    const uint32_t id_bytes = ext29(m) ? CAN_ID_BYTES_29 : CAN_ID_BYTES_11;
    if (ext29(m))
        e->flags_type |= JMSG_FLAG_29BIT;
    e->size = (uint8_t)(m->DataSize - (CAN_ID_FIELD - id_bytes));
    memcpy(e->data, m->Data + CAN_ID_FIELD - id_bytes, e->size);
    t->EndsMsg[t->MsgBufIndex] = 1;
    ++t->TxMsgs;
}

void convert_kline(Transfer* t, const PASSTHRU_MSG* m, JMSG* e)
{
    const uint32_t left = (uint32_t)m->DataSize - t->DataIndex;
    if (left <= KLINE_PIECE) {
        e->size = (uint8_t)left;
        memcpy(e->data, m->Data + t->DataIndex, left);
        t->EndsMsg[t->MsgBufIndex] = 1;
        t->DataIndex = 0;
        ++t->TxMsgs;
        return;
    }
    e->size = KLINE_PIECE;
    e->flags_type |= JMSG_FLAG_MORE;
    memcpy(e->data, m->Data + t->DataIndex, KLINE_PIECE);
    t->DataIndex += KLINE_PIECE;
}

// One ISO 15765 frame: a single frame, or the next frame of a segmented
// message; the last consecutive frame is followed by the resume message in
// the next entry (the staging area keeps a spare one for it).
void convert_iso15765(Transfer* t, const PASSTHRU_MSG* m, JMSG* e)
{
    const uint32_t id_bytes = ext29(m) ? CAN_ID_BYTES_29 : CAN_ID_BYTES_11;
    const uint32_t ext = extended(m) ? 1 : 0;
    const uint32_t head = id_bytes + ext;      // identifier part of every frame
    const uint32_t full = id_bytes + CAN_FRAME_DATA;
    const uint32_t data_size = (uint32_t)m->DataSize;
    const uint32_t payload = data_size - CAN_ID_FIELD - ext;
    const bool pad = (m->TxFlags & ISO15765_FRAME_PAD) != 0;
    if (ext29(m))
        e->flags_type |= JMSG_FLAG_29BIT;
    if (ext)
        e->flags_type |= JMSG_FLAG_EXT_ADDR;
    memcpy(e->data, m->Data + CAN_ID_FIELD - id_bytes, head);

    if (t->DataIndex == 0 && data_size <= ISO15765_SF_MAX_DATA_SIZE) {
        e->data[head] = (uint8_t)payload;
        memcpy(e->data + head + 1, m->Data + CAN_ID_FIELD + ext, payload);
        e->size = (uint8_t)(pad ? full : head + 1 + payload);
        t->EndsMsg[t->MsgBufIndex] = 1;
        ++t->TxMsgs;
        return;
    }

    e->size = (uint8_t)full;
    if (t->PerMsgTimeout < WRITE_SEGMENT_MIN_TIMEOUT_MS)
        jmsg_put_le32(e->timestamp, WRITE_SEGMENT_MIN_TIMEOUT_MS);
    if (t->DataIndex == 0) {
        e->data[head] = (uint8_t)(PCI_FIRST_FRAME | ((payload >> 8) & PCI_LENGTH_HIGH_MASK));
        e->data[head + 1] = (uint8_t)payload;
        memcpy(e->data + head + 2, m->Data + CAN_ID_FIELD + ext, full - head - 2);
        t->DataIndex = FF_NEXT_INDEX;
        t->ConsecutivePCI = PCI_CONSECUTIVE_FIRST;
        return;
    }

    const uint32_t room = CAN_FRAME_DATA - 1 - ext;
    const uint32_t left = data_size - t->DataIndex;
    const uint32_t take = left < room ? left : room;
    e->data[head] = t->ConsecutivePCI;
    memcpy(e->data + head + 1, m->Data + t->DataIndex, take);
    t->ConsecutivePCI = t->ConsecutivePCI == PCI_CONSECUTIVE_LAST ? (uint8_t)PCI_CONSECUTIVE_WRAP
                                                                  : (uint8_t)(t->ConsecutivePCI + 1);
    t->DataIndex += room;
    if (t->DataIndex < data_size)
        return;

    // The last frame, then the resume message of the device.
    e->size = (uint8_t)(pad ? full : head + 1 + take);
    e->flags_type |= JMSG_FLAG_LAST_FRAME;
    t->EndsMsg[t->MsgBufIndex] = 1;
    JMSG* resume = &t->MsgBuf[++t->MsgBufIndex];
    memset(resume, 0, sizeof *resume);
    resume->dev_op = (uint8_t)(t->device | JMSG_DEV_WRITE);
    resume->flags_type = (uint8_t)(JMSG_OBJ_DATA | (uint8_t)JMSG_FLAG_RESUME);
    t->DataIndex = 0;
    ++t->TxMsgs;
}

// Hands the staged entries to the link and counts the messages that went out
// whole. Returns the link's result.
int32_t hand_over(Transfer* t)
{
    uint32_t sent = 0;
    int32_t rc = JmsgSendMsgsCounted(t->MsgBuf, t->MsgBufIndex, JMSG_SEND_TIMEOUT, &sent);
    for (uint32_t i = 0; i < sent; ++i)
        t->Sent += t->EndsMsg[i];
    memset(t->EndsMsg, 0, t->MsgBufIndex);
    t->MsgBufIndex = 0;
    return rc;
}

// The version request written behind the messages and its reply: the
// interface has dealt with everything before it. The wait lasts while no
// more than `limit_ms` have passed since `start`.
int32_t completion_wait(uint32_t start, uint32_t limit_ms)
{
    ZorbResponse.dev_op = 0;
    int32_t rc = JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr,
                             JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruWriteMsgs: JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    while (GetTickCount() - start <= limit_ms) {
        // A read that fails at once (a port gone) is not spun on for the
        // whole window; a working port's read ends when the reply is in.
        if (JmsgReceiveWithin(JmsgWaitLeft(start, limit_ms)) != STATUS_NOERROR)
            Sleep(DEAD_PORT_PAUSE_MS);
        if (JmsgSysReplyIn(JMSG_OBJ_VERSION))
            break;
        WaitPoint();
    }
    return GetTickCount() - start > limit_ms ? ERR_TIMEOUT : STATUS_NOERROR;
}

}  // namespace

int32_t ZorbWriteMsgs(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                      uint32_t Timeout)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruWriteMsgs device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruWriteMsgs");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (pMsg == nullptr || pNumMsgs == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruWriteMsgs null parameter");
        return ERR_NULL_PARAMETER;
    }
    const uint32_t count = *pNumMsgs;
    DbgPrintf(DBG_CALL, "PassThruWriteMsgs(%ld, pMsg, %ld, %ld)", (long)ChannelID, (long)count,
              (long)Timeout);
    if (count == 0)
        return STATUS_NOERROR;
    const uint8_t device = ChannelDeviceCode(ChannelID);
    if (device == 0) {
        *pNumMsgs = 0;
        DbgMsg(DBG_ERROR, "PassThruWriteMsgs invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    // A message the device messages cannot carry would be cut or read beyond
    // its data: refuse the call before anything is sent.
    for (uint32_t i = 0; i < count; ++i)
        if (!valid_message(ChannelID, &pMsg[i])) {
            *pNumMsgs = 0;
            DbgMsg(DBG_ERROR, "PassThruWriteMsgs invalid message");
            return ERR_INVALID_MSG;
        }

    const uint32_t CallerTimeout = Timeout;
    if (Timeout < WRITE_MIN_TIMEOUT_MS)
        Timeout = WRITE_MIN_TIMEOUT_MS;
    Transfer t;
    t.device = device;
    memset(t.EndsMsg, 0, sizeof t.EndsMsg);
    t.MsgBufIndex = 0;
    t.TxMsgs = 0;
    t.DataIndex = 0;
    t.ConsecutivePCI = PCI_CONSECUTIVE_FIRST;
    t.PerMsgTimeout = (Timeout - WRITE_TIMEOUT_RESERVE_MS) / count;
    t.Sent = 0;
    const uint32_t StartTime = GetTickCount();
    int32_t Status = STATUS_NOERROR;
    bool BlockingFlag = false;

    while (t.TxMsgs < count && Status == STATUS_NOERROR) {
        const PASSTHRU_MSG* m = &pMsg[t.TxMsgs];
        if (t.DataIndex == 0 && !MsgProtocolMatches(ChannelID, (uint32_t)m->ProtocolID))
            DbgMsg(DBG_ERROR, "PassThruWriteMsgs protocol mismatch for channel ID");
        JMSG* e = &t.MsgBuf[t.MsgBufIndex];
        memset(e, 0, sizeof *e);
        e->size = (uint8_t)m->DataSize;
        e->dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
        e->flags_type = JMSG_OBJ_TX_MSG;
        jmsg_put_le32(e->timestamp, t.PerMsgTimeout);
        if (m->TxFlags & TX_BLOCKING)
            BlockingFlag = true;
        if (ChannelIsCan(ChannelID))
            convert_can(&t, m, e);
        else if (ChannelIsIso15765(ChannelID))
            convert_iso15765(&t, m, e);
        else
            convert_kline(&t, m, e);
        ++t.MsgBufIndex;
        if (t.TxMsgs == count || t.MsgBufIndex >= WRITE_BATCH) {
            Status = hand_over(&t);
            Timeout = add_saturating(Timeout, WRITE_BATCH_ALLOWANCE_MS);
        }
        // Entries still staged when time is up are not sent and not counted.
        if (GetTickCount() - StartTime >= Timeout && t.TxMsgs < count)
            Status = ERR_TIMEOUT;
    }
    *pNumMsgs = t.Sent;

    // The completion wait: a Timeout of 0 asks for none; a Timeout shorter
    // than the fixed wait bounds the whole call, a longer one leaves the
    // fixed wait. Without the reply no message is confirmed sent.
    if (BlockingFlag && CallerTimeout != 0) {
        int32_t rc = CallerTimeout <= WRITE_COMPLETION_WAIT_MS
                         ? completion_wait(StartTime, CallerTimeout - 1)
                         : completion_wait(GetTickCount(), WRITE_COMPLETION_WAIT_MS);
        if (rc == ERR_TIMEOUT)
            *pNumMsgs = 0;
        if (rc != STATUS_NOERROR)
            return rc;
    }
    return Status;
}
