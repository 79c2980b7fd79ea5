// The filter table keeps each filter's flow-control frame as it was sent: the
// identifier bytes (two for an 11-bit identifier, four for a 29-bit one, then
// the address byte of extended addressing), then flow status, block size and
// separation time. The mask's length is that identifier length, odd with an
// address byte.
#include "passthru0404/flow_control.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "link/filter_table.h"
#include "link/transmit.h"
#include "passthru/channels.h"

namespace {

enum : uint32_t {
    CAN_ID_FIELD = 4,       // Data[0..3]: the application's identifier field
    CAN_ID_BYTES_11 = 2,
    CAN_ID_BYTES_29 = 4,
    FC_BLOCK_SIZE = 1,      // after the flow status, behind the identifier
    FC_SEPARATION_TIME = 2,
};

// Slot holds a flow-control filter of the device.
bool FlowControlSlot(uint32_t slot, uint8_t device)
{
    const JMSG& mask = jmsg_filter_mask_msg[slot];
    return jmsg_filter_type[slot] == FLOW_CONTROL_FILTER && mask.size != 0 &&
           jmsg_device(mask.dev_op) == device;
}

}  // namespace

bool FlowControlFilterFor(uint32_t ChannelID, const PASSTHRU_MSG* msg)
{
    const uint8_t device = ChannelDeviceCode(ChannelID);
    const bool ext29 = (msg->TxFlags & CAN_29BIT_ID) != 0;
    const uint32_t ext = (msg->TxFlags & ISO15765_EXT_ADDR) ? 1 : 0;
    const uint32_t id_bytes = ext29 ? CAN_ID_BYTES_29 : CAN_ID_BYTES_11;
    const uint8_t* id = msg->Data + CAN_ID_FIELD - id_bytes;
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        if (!FlowControlSlot(slot, device))
            continue;
        const JMSG& flow = jmsg_filter_flow_msg[slot];
        const uint32_t length = jmsg_filter_mask_msg[slot].size;
        if (((flow.flags_type & JMSG_FLAG_29BIT) != 0) != ext29 || length != id_bytes + ext ||
            flow.size < length)
            continue;
        if (memcmp(flow.data, id, id_bytes) == 0 &&
            (ext == 0 || flow.data[id_bytes] == msg->Data[CAN_ID_FIELD]))
            return true;
    }
    return false;
}

int32_t RefreshFlowControl(uint32_t ChannelID)
{
    const CAN_SETUP* setup = ChannelCanSetup(ChannelID);
    const uint8_t device = ChannelDeviceCode(ChannelID);
    if (setup == nullptr || !ChannelIsIso15765(ChannelID))
        return STATUS_NOERROR;
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        if (!FlowControlSlot(slot, device))
            continue;
        JMSG flow = jmsg_filter_flow_msg[slot];
        const uint32_t at = jmsg_filter_mask_msg[slot].size;   // the flow status
        if (at + FC_SEPARATION_TIME >= flow.size)
            continue;
        if (flow.data[at + FC_BLOCK_SIZE] == setup->iso15765_block_size &&
            flow.data[at + FC_SEPARATION_TIME] == setup->iso15765_separation_time)
            continue;
        flow.data[at + FC_BLOCK_SIZE] = setup->iso15765_block_size;
        flow.data[at + FC_SEPARATION_TIME] = setup->iso15765_separation_time;
        // The flow-control part of the slot alone: its mask and pattern, and
        // what the filter let in, stay.
        if (JmsgSendMsgs(&flow, 1, JMSG_SEND_TIMEOUT) != STATUS_NOERROR) {
            DbgMsg(DBG_ERROR, "PassThruIoctl flow control of a filter not updated");
            return ERR_FAILED;
        }
        jmsg_filter_flow_msg[slot] = flow;
    }
    return STATUS_NOERROR;
}
