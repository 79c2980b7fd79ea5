// The channel table and its globals; PassThruConnect and PassThruDisconnect:
// the default setups, the start and stop of a channel in the interface, and
// the clearing of what the channel's device still holds.
#include "passthru/channels.h"

#include <stddef.h>

#include "diag/dbgmsg.h"
#include "link/discovery.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "passthru/filters.h"
#include "passthru/periodic.h"

// Written only by write_kline_defaults, that is only at a K-line connect; a disconnect leaves it
// as it was.
uint32_t ISO9141NoChecksum = 0;
// Indexed directly by channel ID, hence CHANNEL_ID_LAST + 1 entries; nothing in this file writes
// it, and MsgProtocolMatches reads it.
uint32_t ChannelMsgProtocol[CHANNEL_ID_LAST + 1] = {};
// The CAN and ISO 15765 channel of a bus share one record, so connecting either one rewrites the
// line defaults of both.
CAN_SETUP CANSetup = {}, MSCANSetup = {}, SWCANSetup = {};
ISO_SETUP ISO9141Setup = {};

namespace {

// Builds an RX_QUEUE from the globals that share prefix P: QUEUE(CAN, RX_QUEUE_SIZE) gives
// {CANBuffer, RX_QUEUE_SIZE, &CANBufferCount, &CANHeadIndex, &CANTailIndex, &CANOverflow,
// &CANFlags}.
#define QUEUE(P, N) {P##Buffer, N, &P##BufferCount, &P##HeadIndex, &P##TailIndex, &P##Overflow, &P##Flags}

// ProtocolIDs that select a channel other than their own number.
struct ProtocolAlias {
    uint32_t protocol;
    uint32_t channel;
};
// Searched only after the medium-speed test in ChannelOfProtocol. An alias picks its channel
// whatever the Flags: 0x9001 gives 11 even without bit 31.
const ProtocolAlias protocol_aliases[] = {
    {0x8004, CHANNEL_MSCAN},  {0x8005, CHANNEL_MSISO15765}, {0x9000, CHANNEL_CAN},
    {0x9400, CHANNEL_ISO15765}, {0x9001, CHANNEL_MSCAN},    {0x9401, CHANNEL_MSISO15765},
    {0x9002, CHANNEL_SWCAN},  {0x9402, CHANNEL_SWISO15765},
};

enum : uint32_t {
    // The interface's answer behind the stop is awaited while no more than
    // this has passed: the settling pause and one poll.
    DISCONNECT_SETTLE_MS = 50 + RECEIVE_POLL_MS,
    // The connect-flag bit that write_kline_defaults turns into init_type bit 0x80.
    CONNECT_FLAG_NO_CHECKSUM = ISO9141_NO_CHECKSUM,
};

// Default line settings written at connect.
enum : uint32_t {
    CAN_DEFAULT_SAMPLE_POINT = 75,
    CAN_DEFAULT_SJW = 10,
    CAN_DEFAULT_ISO15765_OVERRIDE = 0xFF,   // BS_TX, STMIN_TX: the receiver's values
    CAN_DEFAULT_WFT_MAX = 0xFF,
    KLINE_BAUD = 10400,
    KLINE_INIT_ADDRESS = 0x33,
    KLINE_DATA_BITS = 8,
};
// Bits of ISO_SETUP::init_type that write_kline_defaults sets from the connect flags.
enum : uint8_t {
    INIT_TYPE_CONNECT_OPTION = 0x40,
    INIT_TYPE_NO_CHECKSUM = 0x80,
};

// One row per channel ID. can_setup is null for the K-line rows, so only CAN-side code may follow
// it.
struct ChannelEntry {
    uint32_t channel;
    uint8_t device;
    RX_QUEUE queue;
    uint32_t* flags;
    CAN_SETUP* can_setup;
    uint32_t baud;        // default rate of the line
};

// Eight rows. Both K-line rows name the same device, queue and flags store, so connecting either
// one empties and rewrites what the other uses. Each CAN/ISO 15765 pair shares a setup record and
// a default rate.
const ChannelEntry channel_table[] = {
    {CHANNEL_ISO9141, JMSG_DEVICE_ISO9141, QUEUE(ISO9141, ISO9141_QUEUE_SIZE), &ISO9141Flags, nullptr, KLINE_BAUD},
    {CHANNEL_ISO14230, JMSG_DEVICE_ISO9141, QUEUE(ISO9141, ISO9141_QUEUE_SIZE), &ISO9141Flags, nullptr, KLINE_BAUD},
    {CHANNEL_CAN, JMSG_DEVICE_CAN, QUEUE(CAN, RX_QUEUE_SIZE), &CANFlags, &CANSetup, 500000},
    {CHANNEL_ISO15765, JMSG_DEVICE_ISO15765, QUEUE(ISO15765, RX_QUEUE_SIZE), &ISO15765Flags, &CANSetup, 500000},
    {CHANNEL_MSCAN, JMSG_DEVICE_MSCAN, QUEUE(MSCAN, RX_QUEUE_SIZE), &MSCANFlags, &MSCANSetup, 125000},
    {CHANNEL_MSISO15765, JMSG_DEVICE_MSISO15765, QUEUE(MSISO15765, RX_QUEUE_SIZE), &MSISO15765Flags, &MSCANSetup, 125000},
    {CHANNEL_SWCAN, JMSG_DEVICE_SWCAN, QUEUE(SWCAN, RX_QUEUE_SIZE), &SWCANFlags, &SWCANSetup, 33300},
    {CHANNEL_SWISO15765, JMSG_DEVICE_SWISO15765, QUEUE(SWISO15765, RX_QUEUE_SIZE), &SWISO15765Flags, &SWCANSetup, 33300},
};

#undef QUEUE

// Linear search. Gives null for any ID outside the eight rows, 0 included, which the lookups below
// turn into 0 or null.
const ChannelEntry* find(uint32_t channel)
{
    for (const ChannelEntry& e : channel_table)
        if (e.channel == channel)
            return &e;
    return nullptr;
}

}  // namespace

// Examples: ProtocolID 5 with bit 31 set gives 11, and without it gives 5. 0x9402 gives 14. 99
// comes back as 99, and ZorbConnect then rejects it.
uint32_t ChannelOfProtocol(uint32_t ProtocolID, uint32_t Flags)
{
    if (Flags & CONNECT_FLAG_MEDIUM_SPEED) {
        if (ProtocolID == CAN)
            return CHANNEL_MSCAN;
        if (ProtocolID == ISO15765)
            return CHANNEL_MSISO15765;
    }
    for (const ProtocolAlias& a : protocol_aliases)
        if (a.protocol == ProtocolID)
            return a.channel;
    return ProtocolID;
}

namespace {

// A connect starts with an empty queue and no loss of an earlier channel
// of the bus pending on it.
void empty_queue(const ChannelEntry* e)
{
    *e->queue.count = 0;
    *e->queue.head = 0;
    *e->queue.tail = 0;
    *e->queue.overflow = 0;
}

// Follows can_setup unchecked, so it is called only for rows that are not K-line. A CAN connect
// leaves the ISO 15765 fields of the shared record as they were.
void write_can_defaults(const ChannelEntry* e)
{
    CAN_SETUP* s = e->can_setup;
    s->baud_rate = e->baud;
    s->bit_sample_point_percent = CAN_DEFAULT_SAMPLE_POINT;
    s->sync_jump_width_percent = CAN_DEFAULT_SJW;
    s->interframe_delay = 0;
    if (ChannelIsIso15765(e->channel)) {
        s->iso15765_block_size = 0;
        s->iso15765_separation_time = 0;
        s->iso15765_bs_tx_override = CAN_DEFAULT_ISO15765_OVERRIDE;
        s->iso15765_stmin_tx_override = CAN_DEFAULT_ISO15765_OVERRIDE;
        s->iso15765_wft_max = CAN_DEFAULT_WFT_MAX;
    }
}

// The K-line defaults; p5_min and p5_max keep their values.
void write_kline_defaults(uint32_t Flags)
{
    // Both K-line channels use this one record. With both option bits set in Flags, init_type
    // becomes 0x40 | 0x80 = 0xC0.
    ISO_SETUP* s = &ISO9141Setup;
    s->baud_rate = KLINE_BAUD;
    s->init_address = KLINE_INIT_ADDRESS;
    s->init_type = 0;
    if (Flags & CONNECT_FLAG_KLINE_OPTION)
        s->init_type |= INIT_TYPE_CONNECT_OPTION;
    if (Flags & CONNECT_FLAG_NO_CHECKSUM)
        s->init_type |= INIT_TYPE_NO_CHECKSUM;
    s->p1_min = 0;    s->p1_max = 20;
    s->p2_min = 25;   s->p2_max = 50;
    s->p3_min = 55;   s->p3_max = 5000;
    s->p4_min = 5;    s->p4_max = 20;
    s->w0_min = 5;    s->w0_max = 300;
    s->w1_min = 0;    s->w1_max = 300;
    s->w2_min = 0;    s->w2_max = 20;
    s->w3_min = 0;    s->w3_max = 20;
    s->w4_min = 25;   s->w4_max = 50;
    s->w5_min = 300;  s->w5_max = 500;
    s->tini_l = 25;
    s->twup = 50;
    s->parity = 0;
    s->data_bits = KLINE_DATA_BITS;
    // Derived from the bit just set, so it follows the NO_CHECKSUM connect flag of this connect.
    ISO9141NoChecksum = (s->init_type & INIT_TYPE_NO_CHECKSUM) ? 1 : 0;
}

// Stops the periodic slots the device holds: at connect every slot that
// carries its code, in use or not (leftovers of a channel that ended without
// a disconnect); at disconnect the slots in use. Results are ignored.
void stop_device_periodic(uint32_t ChannelID, uint8_t device, bool in_use_only)
{
    for (uint32_t slot = 0; slot < PERIODIC_SLOTS; ++slot) {
        const JMSG& m = jmsg_periodic_msg[slot];
        // The slot's device comes from its stored dev_op. A size of 0 marks a slot not in use,
        // which is skipped only when in_use_only is set.
        if (jmsg_device(m.dev_op) != device || (in_use_only && m.size == 0))
            continue;
        ZorbStopPeriodicSlot(ChannelID, slot);
    }
}

// Stops the filter slots in use that the device owns (both K-line channels
// share one device). Results are ignored.
void stop_device_filters(uint32_t ChannelID, uint8_t device)
{
    // Only slots whose mask message has a non-zero size count as in use.
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        const JMSG& mask = jmsg_filter_mask_msg[slot];
        if (mask.size != 0 && jmsg_device(mask.dev_op) == device)
            ZorbStopFilterSlot(ChannelID, slot);
    }
}

}  // namespace

// 0 means the ID is not in the table, and callers rely on a device code never being 0.
uint8_t ChannelDeviceCode(uint32_t ChannelID)
{
    const ChannelEntry* e = find(ChannelID);
    return e ? e->device : 0;
}

// Copies the descriptor, whose pointers still name the channel's globals, so writes through the
// copy change the real queue. *queue is left untouched on false.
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

// The order of the tests decides the status: link, null pointer, in use, then range and support.
// *pChannelID is zeroed only after the in-use test, so the earlier failures leave it as given.
int32_t ZorbConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID)
{
    int32_t link = JmsgCheckConnection();
    if (link != STATUS_NOERROR)
        return link;
    if (pChannelID == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruConnect null pointer to channel ID");
        return ERR_NULL_PARAMETER;
    }
    const uint32_t channel = ChannelOfProtocol(ProtocolID, Flags);
    const ChannelEntry* e = find(channel);
    // Only a channel of the table is tested for in use; any other ID falls through to the range
    // and support tests.
    if (e != nullptr && ChannelConnected(channel)) {
        DbgPrintf(DBG_ERROR, "PassThruConnect channel %ld in use", (long)channel);
        return ERR_CHANNEL_IN_USE;
    }
    *pChannelID = 0;
    const uint8_t start_flags =
        (Flags & CONNECT_FLAG_START_OPTION) ? (uint8_t)JMSG_FLAG_START_OPTION : (uint8_t)JMSG_OBJ_DATA;
    DbgPrintf(DBG_CALL, "PassThruConnect(%ld, %08X, pChID)", (long)channel, (unsigned)Flags);
    // IDs 1 to 14 that are not in the table (1, 2, 7 to 10) pass this test and get
    // ERR_NOT_SUPPORTED below.
    if (channel == 0 || channel > CHANNEL_ID_LAST) {
        DbgPrintf(DBG_ERROR, "PassThruConnect invalid protocol ID (%ld)", (long)channel);
        return ERR_INVALID_PROTOCOL_ID;
    }
    // K-line channels are refused while PcbRevision is 0.
    if (e == nullptr || (ChannelIsKLine(channel) && PcbRevision == 0)) {
        DbgMsg(DBG_ERROR, "PassThruConnect protocol not supported");
        return ERR_NOT_SUPPORTED;
    }
    *e->flags = Flags;
    empty_queue(e);
    if (ChannelIsKLine(channel)) {
        write_kline_defaults(Flags);
        uint8_t setup[ISO_SETUP_SIZE];
        PackIsoSetup(&ISO9141Setup, setup);
        // A failed setup write is only traced, and the start below is still sent.
        if (JmsgSendCmd(JMSG_DEVICE_ISO9141, JMSG_DEV_WRITE, JMSG_OBJ_SETUP, ISO_SETUP_SIZE, setup,
                        JMSG_SEND_TIMEOUT) != STATUS_NOERROR)
            DbgMsg(DBG_ERROR, "Cannot set ISO9141 parameters");
    } else {
        write_can_defaults(e);
    }
    int32_t rc = JmsgSendCmd(e->device, JMSG_DEV_START, start_flags, 0, nullptr, JMSG_SEND_TIMEOUT);
    // On failure *pChannelID stays 0 and no status bit is set.
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruConnect: JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    *pChannelID = channel;
    ChannelStatus |= 1u << channel;
    // A new connect clears the lost mark, so DbgChannelNotConnected no longer gives the restart
    // text for this channel.
    ChannelsLost &= ~(1u << channel);
    // What the device still holds from a channel that ended without a
    // disconnect.
    stop_device_periodic(channel, e->device, false);
    // Unlike the periodic pass above, which takes every slot with the device code, this pass takes
    // only slots in use.
    stop_device_filters(channel, e->device);
    return STATUS_NOERROR;
}

// Any channel whose status bit is clear gets ERR_DEVICE_NOT_CONNECTED, whether it was lost or
// never connected; only the trace text differs.
int32_t ZorbDisconnect(uint32_t ChannelID)
{
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruDisconnect device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        if (ChannelLost(ChannelID))
            DbgChannelNotConnected(ChannelID, "PassThruDisconnect");
        else
            DbgPrintf(DBG_ERROR, "PassThruDisconnect invalid ChannelID (%ld)", (long)ChannelID);
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruDisconnect(%ld)", (long)ChannelID);
    const ChannelEntry* e = find(ChannelID);
    if (e == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruDisconnect invalid channel ID");
        return ERR_INVALID_CHANNEL_ID;
    }
    // The slots are stopped while the channel still counts as connected, before its bit is cleared
    // and the device is stopped.
    stop_device_periodic(ChannelID, e->device, true);
    stop_device_filters(ChannelID, e->device);
    // Cleared before the stop command, so a stop that fails returns ERR_FAILED with the channel
    // already disconnected on the host.
    ChannelStatus &= ~(1u << ChannelID);
    int32_t rc = JmsgSendCmd(e->device, JMSG_DEV_STOP, JMSG_OBJ_DATA, 0, nullptr, JMSG_SEND_TIMEOUT);
    if (rc != STATUS_NOERROR) {
        DbgPrintf(DBG_ERROR, "PassThruDisconnect: JmsgSendCmd returned %ld", (long)rc);
        return ERR_FAILED;
    }
    // What the interface sent before it stopped the device is sorted once
    // it has answered a request written behind the stop.
    JmsgSync(DISCONNECT_SETTLE_MS);
    // The sync's result is not checked: once the stop has been written, the disconnect succeeds.
    return STATUS_NOERROR;
}

// Tells the bus apart by which shared record the channel uses. Channel 12 uses MSCANSetup and
// gives JMSG_DEVICE_MSCAN; the K-line's null record gives 0.
uint8_t BusCanDeviceCode(uint32_t ChannelID)
{
    const CAN_SETUP* setup = ChannelCanSetup(ChannelID);
    if (setup == &CANSetup)
        return JMSG_DEVICE_CAN;
    if (setup == &MSCANSetup)
        return JMSG_DEVICE_MSCAN;
    if (setup == &SWCANSetup)
        return JMSG_DEVICE_SWCAN;
    return 0;
}

// Channel 11 with entry 0x9001 takes ProtocolID 11 or 0x9001. The != 0 test keeps ProtocolID 0
// from matching an unset entry, and the bound keeps the index inside the array.
bool MsgProtocolMatches(uint32_t ChannelID, uint32_t ProtocolID)
{
    if (ProtocolID == ChannelID)
        return true;
    return ChannelID <= CHANNEL_ID_LAST && ChannelMsgProtocol[ChannelID] != 0 &&
           ChannelMsgProtocol[ChannelID] == ProtocolID;
}

// Only writes the trace; each caller returns its own status.
void DbgChannelNotConnected(uint32_t ChannelID, const char* call)
{
    if (ChannelLost(ChannelID))
        // Short enough for the application's 80 characters.
        DbgPrintf(DBG_ERROR, "%s channel %ld lost: interface restarted; connect again", call,
                  (long)ChannelID);
    else
        DbgPrintf(DBG_ERROR, "%s invalid ChannelID", call);
}
