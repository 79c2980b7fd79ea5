// The 16-slot receive filter table and its four lookups.
//
// Owns the four parallel arrays; the filter operations fill and empty the
// slots, the receive path and ISO 15765 reception only read them. A slot is in
// use exactly while its mask entry has a nonzero size, which is also the
// filter length. Every lookup scans slots 0..15 and the lowest match wins.
// Block filters are never reported: the host decides by pass and flow-control
// filters only.
#include "link/filter_table.h"

JMSG jmsg_filter_mask_msg[FILTER_SLOTS];
JMSG jmsg_filter_pattern_msg[FILTER_SLOTS];
JMSG jmsg_filter_flow_msg[FILTER_SLOTS];
uint32_t jmsg_filter_type[FILTER_SLOTS];

namespace {

// J2534 filter types as stored in jmsg_filter_type.
enum : uint32_t {
    FILTER_TYPE_PASS = 1,
    FILTER_TYPE_FLOW_CONTROL = 3,
};

bool SlotInUse(uint32_t slot)
{
    return jmsg_filter_mask_msg[slot].size != 0;
}

bool SlotIsFlowFilter(uint32_t slot)
{
    return SlotInUse(slot) && jmsg_filter_flow_msg[slot].size != 0 &&
           jmsg_filter_type[slot] == FILTER_TYPE_FLOW_CONTROL;
}

uint8_t SlotOwner(uint32_t slot)
{
    return jmsg_device(jmsg_filter_mask_msg[slot].dev_op);
}

// The message's first L data bytes ANDed with the mask equal the pattern. The
// message's own size is not consulted. A length beyond the record's data field
// is held to it, so a damaged slot cannot make the test read past a record.
bool SlotMatches(uint32_t slot, const JMSG* pMsg)
{
    uint32_t length = jmsg_filter_mask_msg[slot].size;
    if (length > JMSG_DATA_SIZE)
        length = JMSG_DATA_SIZE;
    const uint8_t* mask = jmsg_filter_mask_msg[slot].data;
    const uint8_t* pattern = jmsg_filter_pattern_msg[slot].data;
    for (uint32_t b = 0; b < length; ++b) {
        if ((pMsg->data[b] & mask[b]) != pattern[b])
            return false;
    }
    return true;
}

// The lowest pass filter owned by `device` that matches; a device of 0 owns
// nothing.
int32_t FindPassFilter(uint8_t device, const JMSG* pMsg)
{
    if (device == 0)
        return -1;
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        if (SlotInUse(slot) && SlotOwner(slot) == device &&
            jmsg_filter_type[slot] == FILTER_TYPE_PASS && SlotMatches(slot, pMsg))
            return (int32_t)slot;
    }
    return -1;
}

}  // namespace

int32_t GetFirstISOFlowFilterIndex()
{
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        if (SlotIsFlowFilter(slot))
            return (int32_t)slot;
    }
    return -1;
}

// No device test: a flow-control filter of any ISO 15765 channel may govern a
// frame from any bus.
int32_t GetISOFlowFilterIndex(const JMSG* pMsg)
{
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        if (SlotIsFlowFilter(slot) && SlotMatches(slot, pMsg))
            return (int32_t)slot;
    }
    return -1;
}

// Pass filters of the ISO 15765 channel on the bus of a frame reported with
// the bus's CAN device code.
int32_t GetISOPassFilterIndex(const JMSG* pMsg)
{
    uint8_t device = 0;
    switch (jmsg_device(pMsg->dev_op)) {
    case JMSG_DEVICE_CAN: device = JMSG_DEVICE_ISO15765; break;
    case JMSG_DEVICE_MSCAN: device = JMSG_DEVICE_MSISO15765; break;
    case JMSG_DEVICE_SWCAN: device = JMSG_DEVICE_SWISO15765; break;
    default: break;
    }
    return FindPassFilter(device, pMsg);
}

// Pass filters of the CAN channel on the frame's bus, whichever of the bus's
// two codes reported it. An echo of an own transmission always passes; the 0
// then names no slot.
int32_t GetPassFilterIndex(const JMSG* pMsg)
{
    if (jmsg_object(pMsg->flags_type) == JMSG_OBJ_TX_MSG)
        return 0;
    uint8_t device = jmsg_device(pMsg->dev_op);
    switch (device) {
    case JMSG_DEVICE_ISO15765: device = JMSG_DEVICE_CAN; break;
    case JMSG_DEVICE_MSISO15765: device = JMSG_DEVICE_MSCAN; break;
    case JMSG_DEVICE_SWISO15765: device = JMSG_DEVICE_SWCAN; break;
    default: break;
    }
    return FindPassFilter(device, pMsg);
}
