// The channel table and its globals.
#include "passthru/channels.h"

#include <stddef.h>

#include "link/receive.h"

uint32_t ISO9141NoChecksum = 0;
CAN_SETUP CANSetup = {}, MSCANSetup = {}, SWCANSetup = {};
ISO_SETUP ISO9141Setup = {};

namespace {

#define QUEUE(P, N) {P##Buffer, N, &P##BufferCount, &P##HeadIndex, &P##TailIndex, &P##Overflow, &P##Flags}

struct ChannelEntry {
    uint32_t channel;
    uint8_t device;
    RX_QUEUE queue;
    uint32_t* flags;
    CAN_SETUP* can_setup;
};

const ChannelEntry channel_table[] = {
    {CHANNEL_ISO9141, JMSG_DEVICE_ISO9141, QUEUE(ISO9141, ISO9141_QUEUE_SIZE), &ISO9141Flags, nullptr},
    {CHANNEL_ISO14230, JMSG_DEVICE_ISO9141, QUEUE(ISO9141, ISO9141_QUEUE_SIZE), &ISO9141Flags, nullptr},
    {CHANNEL_CAN, JMSG_DEVICE_CAN, QUEUE(CAN, RX_QUEUE_SIZE), &CANFlags, &CANSetup},
    {CHANNEL_ISO15765, JMSG_DEVICE_ISO15765, QUEUE(ISO15765, RX_QUEUE_SIZE), &ISO15765Flags, &CANSetup},
    {CHANNEL_MSCAN, JMSG_DEVICE_MSCAN, QUEUE(MSCAN, RX_QUEUE_SIZE), &MSCANFlags, &MSCANSetup},
    {CHANNEL_MSISO15765, JMSG_DEVICE_MSISO15765, QUEUE(MSISO15765, RX_QUEUE_SIZE), &MSISO15765Flags, &MSCANSetup},
    {CHANNEL_SWCAN, JMSG_DEVICE_SWCAN, QUEUE(SWCAN, RX_QUEUE_SIZE), &SWCANFlags, &SWCANSetup},
    {CHANNEL_SWISO15765, JMSG_DEVICE_SWISO15765, QUEUE(SWISO15765, RX_QUEUE_SIZE), &SWISO15765Flags, &SWCANSetup},
};

#undef QUEUE

const ChannelEntry* find(uint32_t channel)
{
    for (const ChannelEntry& e : channel_table)
        if (e.channel == channel)
            return &e;
    return nullptr;
}

}  // namespace

uint8_t ChannelDeviceCode(uint32_t ChannelID)
{
    const ChannelEntry* e = find(ChannelID);
    return e ? e->device : 0;
}

bool ChannelQueue(uint32_t ChannelID, RX_QUEUE* queue)
{
    const ChannelEntry* e = find(ChannelID);
    if (!e)
        return false;
    *queue = e->queue;
    return true;
}

uint32_t* ChannelFlagsStore(uint32_t ChannelID)
{
    const ChannelEntry* e = find(ChannelID);
    return e ? e->flags : nullptr;
}

CAN_SETUP* ChannelCanSetup(uint32_t ChannelID)
{
    const ChannelEntry* e = find(ChannelID);
    return e ? e->can_setup : nullptr;
}

bool ChannelIsKLine(uint32_t ChannelID)
{
    return ChannelID == CHANNEL_ISO9141 || ChannelID == CHANNEL_ISO14230;
}

bool ChannelIsCan(uint32_t ChannelID)
{
    return ChannelID == CHANNEL_CAN || ChannelID == CHANNEL_MSCAN || ChannelID == CHANNEL_SWCAN;
}

bool ChannelIsIso15765(uint32_t ChannelID)
{
    return ChannelID == CHANNEL_ISO15765 || ChannelID == CHANNEL_MSISO15765 ||
           ChannelID == CHANNEL_SWISO15765;
}
