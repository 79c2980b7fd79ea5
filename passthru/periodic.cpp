// Periodic messages over the 32-slot table. Each operation writes its device
// message first and changes the table only once the write went out.
#include "passthru/periodic.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "link/discovery.h"
#include "link/transmit.h"
#include "passthru/channels.h"

JMSG jmsg_periodic_msg[PERIODIC_SLOTS] = {};

namespace {

enum : uint32_t {
    CAN_ID_BYTES_11 = 2,
    CAN_ID_BYTES_29 = 4,
    CAN_ID_FIELD = 4,         // Data[0..3]: the identifier field of the application
    CAN_FRAME_DATA = 8,       // data bytes of a CAN frame: a padded frame's length
    CAN_MSG_MIN = 4,          // identifier field, no payload
    CAN_MSG_MAX = 12,         // identifier field and 8 data bytes
    ISO15765_SF_MAX = 11,     // identifier field, extended address and payload of one frame
    KLINE_MSG_MIN = 1,
    KLINE_MSG_MAX = JMSG_DATA_SIZE,
    INTERVAL_MIN_MS = 5,      // shorter: the interface sends back to back
    INTERVAL_MAX_MS = 65535,
};
enum : uint8_t {
    ID_TOP_BITS = 0xC0,       // top bits of the identifier field's first byte
    PCI_LENGTH_MASK = 0x0F,
};

// The device message of a periodic message before conversion.
void start_entry(JMSG* entry, uint8_t id, const PASSTHRU_MSG* pMsg, uint32_t TimeInterval)
{
    memset(entry, 0, sizeof *entry);
    entry->id = id;
    entry->size = (uint8_t)pMsg->DataSize;
    entry->dev_op = JMSG_DEV_WRITE;
    entry->flags_type = JMSG_OBJ_PERIODIC;
    jmsg_put_le32(entry->timestamp, TimeInterval);
}

// A periodic message is one device message: CAN 4..12 bytes, ISO 15765 one
// single frame (4 + E .. 11 bytes), K-line 1..12 bytes.
bool fits_one_message(uint32_t ChannelID, const PASSTHRU_MSG* pMsg)
{
    const unsigned long n = pMsg->DataSize;
    if (ChannelIsCan(ChannelID))
        return n >= CAN_MSG_MIN && n <= CAN_MSG_MAX;
    if (ChannelIsIso15765(ChannelID)) {
        const unsigned long ext = (pMsg->TxFlags & ISO15765_ADDR_TYPE) ? 1 : 0;
        return n >= CAN_MSG_MIN + ext && n <= ISO15765_SF_MAX;
    }
    return n >= KLINE_MSG_MIN && n <= KLINE_MSG_MAX;
}

// Fills the entry's device code, flags and data from the application's
// message, whose length fits_one_message has accepted.
void convert(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, JMSG* entry)
{
    const uint8_t device = ChannelDeviceCode(ChannelID);
    entry->dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
    const uint32_t n = (uint32_t)pMsg->DataSize;
    const bool ext29 = (pMsg->TxFlags & CAN_29BIT_ID) != 0;
    if (ChannelIsKLine(ChannelID)) {
        memcpy(entry->data, pMsg->Data, n);
        return;
    }
    const uint32_t id_bytes = ext29 ? CAN_ID_BYTES_29 : CAN_ID_BYTES_11;
    if (ext29)
        entry->flags_type |= JMSG_FLAG_29BIT;
    if (ChannelIsCan(ChannelID)) {
        entry->size = (uint8_t)(n - (CAN_ID_FIELD - id_bytes));
        memcpy(entry->data, pMsg->Data + CAN_ID_FIELD - id_bytes, entry->size);
        return;
    }
    // ISO 15765: one single frame, identifier part then its control byte.
    const uint32_t ext = (pMsg->TxFlags & ISO15765_ADDR_TYPE) ? 1 : 0;
    if (ext)
        entry->flags_type |= JMSG_FLAG_EXT_ADDR;
    const uint32_t head = id_bytes + ext;
    const uint32_t payload = (n - CAN_ID_FIELD - ext) & PCI_LENGTH_MASK;
    memcpy(entry->data, pMsg->Data + CAN_ID_FIELD - id_bytes, head);
    entry->data[head] = (uint8_t)payload;
    memcpy(entry->data + head + 1, pMsg->Data + CAN_ID_FIELD + ext, payload);
    entry->size = (uint8_t)(head + 1 + payload);
    if (pMsg->TxFlags & ISO15765_FRAME_PAD)
        entry->size = (uint8_t)(id_bytes + CAN_FRAME_DATA);
}

// Whether slot MsgID holds a running message of the device (the K-line
// channels share one).
bool in_use_by_device(uint32_t MsgID, uint8_t device)
{
    const JMSG& m = jmsg_periodic_msg[MsgID];
    return m.size != 0 && jmsg_device(m.dev_op) == device;
}

// Whether slot MsgID runs a message of another device.
bool in_use_by_other_device(uint32_t MsgID, uint8_t device)
{
    const JMSG& m = jmsg_periodic_msg[MsgID];
    return m.size != 0 && jmsg_device(m.dev_op) != device;
}

bool interval_valid(uint32_t TimeInterval)
{
    return TimeInterval >= INTERVAL_MIN_MS && TimeInterval <= INTERVAL_MAX_MS;
}

// The channel-wide suspend or resume command.
int32_t write_channel_command(uint32_t ChannelID, uint8_t flag, const char* name)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "%s device not connected", name);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, name);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "%s(%ld)", name, (long)ChannelID);
    const uint8_t device = ChannelDeviceCode(ChannelID);
    if (device == 0) {
        DbgPrintf(DBG_ERROR, "%s invalid channel ID", name);
        return ERR_INVALID_CHANNEL_ID;
    }
    JMSG cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
    cmd.flags_type = (uint8_t)((uint8_t)JMSG_OBJ_DATA | flag);
    if (JmsgSendMsgs(&cmd, 1, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "%s failed", name);
        return ERR_FAILED;
    }
    return STATUS_NOERROR;
}

}  // namespace

int32_t ZorbStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                             uint32_t TimeInterval)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodic device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    // The trace shows the caller's ID variable as it comes, 0 for none.
    DbgPrintf(DBG_CALL, "PassThruStartPeriodicMsg(%ld, pMsg, %ld, %ld)", (long)ChannelID,
              (long)(pMsgID ? *pMsgID : 0), (long)TimeInterval);
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruStartPeriodicMsg");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (pMsg == nullptr || pMsgID == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodic null pointer to message or message ID");
        return ERR_NULL_PARAMETER;
    }
    uint32_t slot = 0;
    while (slot < PERIODIC_SLOTS && jmsg_periodic_msg[slot].size != 0)
        ++slot;
    if (slot == PERIODIC_SLOTS) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodic exceeded periodic message limit");
        return ERR_EXCEEDED_LIMIT;
    }
    JMSG entry;
    start_entry(&entry, (uint8_t)slot, pMsg, TimeInterval);
    if (ChannelDeviceCode(ChannelID) == 0) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodic invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    if (!interval_valid(TimeInterval)) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodicMsg invalid time interval");
        return ERR_INVALID_TIME_INTERVAL;
    }
    if (!fits_one_message(ChannelID, pMsg)) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodicMsg invalid message");
        return ERR_INVALID_MSG;
    }
    // The identifier field's two top bits travel in the first identifier
    // byte of an 11-bit frame; K-line bytes 0 and 2 are header bytes instead.
    if (!ChannelIsKLine(ChannelID) && !(pMsg->TxFlags & CAN_29BIT_ID))
        pMsg->Data[2] = (uint8_t)(pMsg->Data[2] | (pMsg->Data[0] & ID_TOP_BITS));
    convert(ChannelID, pMsg, &entry);
    if (JmsgSendMsgs(&entry, 1, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStartPeriodicMsg failed");
        return ERR_FAILED;
    }
    jmsg_periodic_msg[slot] = entry;
    *pMsgID = slot;
    return STATUS_NOERROR;
}

int32_t ZorbUpdatePeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t MsgID,
                              uint32_t TimeInterval)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodic device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruUpdatePeriodicMsg");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (pMsg == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg null pointer to message");
        return ERR_NULL_PARAMETER;
    }
    DbgPrintf(DBG_CALL, "PassThruUpdatePeriodicMsg(%ld, pMsg, %ld, %ld)", (long)ChannelID,
              (long)MsgID, (long)TimeInterval);
    JMSG entry;
    start_entry(&entry, (uint8_t)MsgID, pMsg, TimeInterval);
    if (MsgID >= PERIODIC_SLOTS) {
        DbgMsg(DBG_ERROR, "PassThruUpatePeriodicMsg exceeded periodic message limit");
        return ERR_EXCEEDED_LIMIT;
    }
    const uint8_t device = ChannelDeviceCode(ChannelID);
    if (device == 0) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    if (!interval_valid(TimeInterval)) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg invalid time interval");
        return ERR_INVALID_TIME_INTERVAL;
    }
    // Taken over by this channel, another device's message would keep
    // running on the interface while the host forgot it.
    if (in_use_by_other_device(MsgID, device)) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg message ID in use on another channel");
        return ERR_INVALID_MSG_ID;
    }
    if (!fits_one_message(ChannelID, pMsg)) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg invalid message");
        return ERR_INVALID_MSG;
    }
    convert(ChannelID, pMsg, &entry);
    if (JmsgSendMsgs(&entry, 1, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruUpdatePeriodicMsg failed");
        return ERR_FAILED;
    }
    jmsg_periodic_msg[MsgID] = entry;
    return STATUS_NOERROR;
}

namespace {

// The stop of one slot. The application may stop only a message its
// channel's device runs; the internal stops name the slots themselves.
int32_t stop_slot(uint32_t ChannelID, uint32_t MsgID, bool owned_only)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStopPeriodic device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruStopPeriodicMsg");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruStopPeriodicMsg(%ld, %ld)", (long)ChannelID, (long)MsgID);
    // Only IDs 0..31 have a slot.
    if (MsgID >= PERIODIC_SLOTS) {
        DbgMsg(DBG_ERROR, "PassThruStopPeriodicMsg invalid message ID");
        return ERR_INVALID_MSG_ID;
    }
    const uint8_t device = ChannelDeviceCode(ChannelID);
    if (device == 0) {
        DbgMsg(DBG_ERROR, "PassThruStopPeriodic invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    if (owned_only && !in_use_by_device(MsgID, device)) {
        DbgMsg(DBG_ERROR, "PassThruStopPeriodicMsg message ID not in use on the channel");
        return ERR_INVALID_MSG_ID;
    }
    JMSG stop;
    memset(&stop, 0, sizeof stop);
    stop.id = (uint8_t)MsgID;
    stop.dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
    stop.flags_type = JMSG_OBJ_PERIODIC;
    if (JmsgSendMsgs(&stop, 1, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStopPeriodicMsg failed");
        return ERR_FAILED;
    }
    jmsg_periodic_msg[MsgID] = stop;
    return STATUS_NOERROR;
}

}  // namespace

int32_t ZorbStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID)
{
    return stop_slot(ChannelID, MsgID, true);
}

int32_t ZorbStopPeriodicSlot(uint32_t ChannelID, uint32_t MsgID)
{
    return stop_slot(ChannelID, MsgID, false);
}

int32_t ZorbSuspendPeriodic(uint32_t ChannelID)
{
    return write_channel_command(ChannelID, JMSG_FLAG_SUSPEND, "PassThruSuspendPeriodic");
}

int32_t ZorbResumePeriodic(uint32_t ChannelID)
{
    return write_channel_command(ChannelID, JMSG_FLAG_RESUME, "PassThruResumePeriodic");
}
