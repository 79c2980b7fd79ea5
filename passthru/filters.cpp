// Starting and stopping receive filters.
//
// CAN filters take the free slots from the top of the table, ISO 15765 (and
// ISO 14230) filters from the bottom, so the lookups, which report the lowest
// matching slot, see the ISO 15765 filters first. On the CAN buses the
// application's four-byte identifier field is kept whole for a 29-bit
// identifier and cut to its two low bytes for an 11-bit one, as the interface
// reports identifiers in received frames. Every start and stop clears the
// channel's receive queue through PassThruIoctl, then writes the slot's three
// messages in one write; the table changes only after that write.
#include "passthru/filters.h"

#include <stdint.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "link/channel_status.h"
#include "link/discovery.h"
#include "link/filter_table.h"
#include "link/transmit.h"
#include "passthru/channels.h"
#include "passthru/config.h"

namespace {

enum : uint32_t {
    FILTER_MESSAGES = 3,            // mask, pattern, flow control
    FILTER_MIN_SIZE = 4,            // the identifier field, on every channel but ISO 9141
    FILTER_MIN_SIZE_ISO9141 = 1,
    CAN_ID_11BIT_DROPPED = 2,       // high bytes of the field an 11-bit identifier leaves out
    FLOW_CONTROL_EXTRA = 3,         // flow status, block size, separation time
    FLOW_CONTROL_PADDED = 12,       // a padded frame: a whole CAN frame after a 29-bit identifier
};

// CAN channels and ISO 9141 collect their filters at the high end.
bool SearchFromTop(uint32_t ChannelID)
{
    return ChannelID == CHANNEL_ISO9141 || ChannelIsCan(ChannelID);
}

int32_t FreeSlot(uint32_t ChannelID)
{
    for (uint32_t i = 0; i < FILTER_SLOTS; ++i) {
        uint32_t slot = SearchFromTop(ChannelID) ? FILTER_SLOTS - 1 - i : i;
        if (jmsg_filter_mask_msg[slot].size == 0)
            return (int32_t)slot;
    }
    return -1;
}

bool CanChannel(uint32_t ChannelID)
{
    return ChannelIsCan(ChannelID) || ChannelIsIso15765(ChannelID);
}

// Bytes of the identifier field the identifier handling drops.
unsigned long DroppedBytes(uint32_t ChannelID, unsigned long TxFlags)
{
    if (!CanChannel(ChannelID) || (TxFlags & CAN_29BIT_ID))
        return 0;
    return CAN_ID_11BIT_DROPPED;
}

// The application's bytes fit a device message after the identifier handling.
bool Fits(uint32_t ChannelID, unsigned long count, unsigned long TxFlags)
{
    return count - DroppedBytes(ChannelID, TxFlags) <= JMSG_DATA_SIZE;
}

// One of the three messages of a slot, with no data.
JMSG SlotMessage(uint32_t slot, uint8_t device, uint8_t object)
{
    JMSG m;
    memset(&m, 0, sizeof m);
    m.id = (uint8_t)slot;
    m.dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
    m.flags_type = object;
    return m;
}

// Fills a filter message with `count` bytes of an application message, by
// the identifier handling of its channel. The caller has checked Fits().
void FillMessage(JMSG* m, uint32_t ChannelID, const uint8_t* bytes, unsigned long count,
                 unsigned long TxFlags)
{
    unsigned long dropped = DroppedBytes(ChannelID, TxFlags);
    if (CanChannel(ChannelID) && (TxFlags & CAN_29BIT_ID))
        m->flags_type |= JMSG_FLAG_29BIT;
    m->size = (uint8_t)(count - dropped);
    memcpy(m->data, bytes + dropped, m->size);
}

// The flow-control frame the interface sends for the channel: the
// application's identifier bytes (and address byte), then flow status, block
// size and separation time from the bus's record as it is now.
void FillFlowControl(JMSG* m, uint32_t ChannelID, const PASSTHRU_MSG* flow)
{
    const CAN_SETUP* setup = ChannelCanSetup(ChannelID);
    uint8_t frame[FLOW_CONTROL_PADDED] = {};
    memcpy(frame, flow->Data, flow->DataSize);
    uint8_t* p = frame + flow->DataSize;
    *p++ = ISO15765_FLOW_CONTROL_CTS;
    *p++ = setup->iso15765_block_size;
    *p = setup->iso15765_separation_time;
    unsigned long size = flow->DataSize + FLOW_CONTROL_EXTRA;
    if (flow->TxFlags & ISO15765_FRAME_PAD)
        size = FLOW_CONTROL_PADDED;
    FillMessage(m, ChannelID, frame, size, flow->TxFlags);
}

void Record(uint32_t slot, uint32_t FilterType, const JMSG msgs[FILTER_MESSAGES])
{
    jmsg_filter_type[slot] = FilterType;
    jmsg_filter_mask_msg[slot] = msgs[0];
    jmsg_filter_pattern_msg[slot] = msgs[1];
    jmsg_filter_flow_msg[slot] = msgs[2];
}

}  // namespace

int32_t ZorbStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                           const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                           uint32_t* pMsgID)
{
    const uint32_t min_size = ChannelID == CHANNEL_ISO9141 ? FILTER_MIN_SIZE_ISO9141 : FILTER_MIN_SIZE;
    return ZorbStartMsgFilterFrom(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg,
                                  pMsgID, min_size);
}

int32_t ZorbStartMsgFilterFrom(uint32_t ChannelID, uint32_t FilterType,
                               const PASSTHRU_MSG* pMaskMsg, const PASSTHRU_MSG* pPatternMsg,
                               const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pMsgID,
                               uint32_t min_size)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruStartMsgFilter");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (pMaskMsg == nullptr || pPatternMsg == nullptr || pMsgID == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter null parameter");
        return ERR_NULL_PARAMETER;
    }
    // Pointers at their full width: a 64-bit address does not fit a Windows long.
    DbgPrintf(DBG_CALL,
              "PassThruStartMsgFilter(%ld, %ld, pMask(%lld), pPattern(%lld), pFlow(%lld), %ld)",
              (long)ChannelID, (long)FilterType, (long long)(intptr_t)pMaskMsg,
              (long long)(intptr_t)pPatternMsg, (long long)(intptr_t)pFlowControlMsg,
              (long)*pMsgID);

    unsigned long length = pMaskMsg->DataSize;
    if (pPatternMsg->DataSize != length) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter mask and pattern not same length");
        return ERR_INVALID_MSG;
    }
    // An empty filter would leave its slot looking free; a longer one than a
    // device message holds would be cut.
    const uint32_t least = min_size > FILTER_MIN_SIZE_ISO9141 ? min_size : FILTER_MIN_SIZE_ISO9141;
    if (length < least) {
        DbgPrintf(DBG_ERROR,
                  "PassThruStartMsgFilter mask and pattern less than the minimum data size (%u)",
                  (unsigned)least);
        return ERR_INVALID_MSG;
    }
    if (!Fits(ChannelID, length, pMaskMsg->TxFlags) ||
        !Fits(ChannelID, length, pPatternMsg->TxFlags)) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter mask and pattern longer than a device message");
        return ERR_INVALID_MSG;
    }

    JMSG msgs[FILTER_MESSAGES];
    int32_t free_slot = FreeSlot(ChannelID);
    if (free_slot < 0) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter exceeded filter limit");
        return ERR_EXCEEDED_LIMIT;
    }
    uint32_t slot = (uint32_t)free_slot;

    const bool flow_control = FilterType == FLOW_CONTROL_FILTER;
    if (flow_control) {
        if (!ChannelIsIso15765(ChannelID)) {
            DbgMsg(DBG_ERROR, "PassThruStartMsgFilter flow control filter on non-ISO15765 channel");
            return ERR_INVALID_CHANNEL_ID;
        }
        if (pFlowControlMsg == nullptr) {
            DbgMsg(DBG_ERROR, "PassThruStartMsgFilter null flow control message pointer");
            return ERR_NULL_PARAMETER;
        }
        if (pFlowControlMsg->DataSize != length) {
            DbgMsg(DBG_ERROR, "PassThruStartMsgFilter mask and flow control not same length");
            return ERR_INVALID_MSG;
        }
        // Identifier, flow status, block size and separation time must make
        // one CAN frame; a padded frame is never cut.
        if (length + FLOW_CONTROL_EXTRA > FLOW_CONTROL_PADDED) {
            DbgMsg(DBG_ERROR, "PassThruStartMsgFilter flow control message too long");
            return ERR_INVALID_MSG;
        }
    }

    uint8_t device = ChannelDeviceCode(ChannelID);
    msgs[0] = SlotMessage(slot, device, JMSG_OBJ_MASK);
    msgs[1] = SlotMessage(slot, device, JMSG_OBJ_PATTERN);
    msgs[2] = SlotMessage(slot, device, JMSG_OBJ_FLOW_CONTROL);
    FillMessage(&msgs[0], ChannelID, pMaskMsg->Data, length, pMaskMsg->TxFlags);
    FillMessage(&msgs[1], ChannelID, pPatternMsg->Data, length, pPatternMsg->TxFlags);
    if (flow_control)
        FillFlowControl(&msgs[2], ChannelID, pFlowControlMsg);
    if (!MsgProtocolMatches(ChannelID, (uint32_t)pMaskMsg->ProtocolID))
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter mask filter protocol mismatch");
    if (!MsgProtocolMatches(ChannelID, (uint32_t)pPatternMsg->ProtocolID))
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter pattern filter protocol mismatch");
    if (flow_control && !MsgProtocolMatches(ChannelID, (uint32_t)pFlowControlMsg->ProtocolID))
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter flow filter protocol mismatch");
    if (device == 0) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }

    ZorbIoctl(ChannelID, CLEAR_RX_BUFFER, nullptr, nullptr);
    if (JmsgSendMsgs(msgs, FILTER_MESSAGES, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStartMsgFilter failed");
        return ERR_FAILED;
    }
    Record(slot, FilterType, msgs);
    *pMsgID = slot;
    return STATUS_NOERROR;
}

namespace {

// Whether slot MsgID holds a filter of the device: the K-line channels share one.
bool InUseByDevice(uint32_t MsgID, uint8_t device)
{
    const JMSG& mask = jmsg_filter_mask_msg[MsgID];
    return mask.size != 0 && jmsg_device(mask.dev_op) == device;
}

// The stop of one slot. The application may stop only a filter its channel's
// device holds; the internal stops name the slots themselves.
int32_t StopSlot(uint32_t ChannelID, uint32_t MsgID, bool owned_only)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStopMsgFilter device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruStopMsgFilter");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (MsgID >= FILTER_SLOTS) {
        DbgMsg(DBG_ERROR, "PassThruStopMsgFilter invalid filter ID");
        return ERR_INVALID_FILTER_ID;
    }
    DbgPrintf(DBG_CALL, "PassThruStopMsgFilter(%ld, %ld)", (long)ChannelID, (long)MsgID);

    uint8_t device = ChannelDeviceCode(ChannelID);
    if (device == 0) {
        DbgMsg(DBG_ERROR, "PassThruStopMsgFilter invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    if (owned_only && !InUseByDevice(MsgID, device)) {
        DbgMsg(DBG_ERROR, "PassThruStopMsgFilter filter ID not in use on the channel");
        return ERR_INVALID_FILTER_ID;
    }
    const JMSG msgs[FILTER_MESSAGES] = {
        SlotMessage(MsgID, device, JMSG_OBJ_MASK),
        SlotMessage(MsgID, device, JMSG_OBJ_PATTERN),
        SlotMessage(MsgID, device, JMSG_OBJ_FLOW_CONTROL),
    };

    ZorbIoctl(ChannelID, CLEAR_RX_BUFFER, nullptr, nullptr);
    if (JmsgSendMsgs(msgs, FILTER_MESSAGES, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruStopMsgFilter failed");
        return ERR_FAILED;
    }
    Record(MsgID, 0, msgs);
    return STATUS_NOERROR;
}

}  // namespace

int32_t ZorbStopMsgFilter(uint32_t ChannelID, uint32_t MsgID)
{
    return StopSlot(ChannelID, MsgID, true);
}

int32_t ZorbStopFilterSlot(uint32_t ChannelID, uint32_t MsgID)
{
    return StopSlot(ChannelID, MsgID, false);
}
