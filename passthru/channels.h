// Channels: the system's numbering of protocol channels (channel ID, device
// code, receive queue, connect-flags store, setup record), the globals that
// go with it, and PassThruConnect / PassThruDisconnect.
#pragma once

#include <stdint.h>

#include "link/channel_status.h"
#include "link/jmsg.h"
#include "passthru/setup.h"

// Connect flags with a meaning to the system.
enum : uint32_t {
    CONNECT_FLAG_MEDIUM_SPEED = 0x80000000,  // ProtocolID 5 and 6: the medium-speed bus
    CONNECT_FLAG_START_OPTION = 0x01000000,  // start command carries JMSG_FLAG_START_OPTION
    CONNECT_FLAG_KLINE_OPTION = 0x20000000,  // init_type bit 0x40
};

enum : uint32_t { CHANNEL_ID_LAST = 14 };  // the highest channel ID of the table

// The connect-flags stores (CANFlags ... ISO9141Flags: the Flags of the last
// PassThruConnect of each channel, one store for both K-line channels) are the
// Flags globals of the receive queues, declared in link/receive.h.
// 1 when the K-line was last connected with ISO9141_NO_CHECKSUM.
extern uint32_t ISO9141NoChecksum;
// The lines' setup records; the CAN and ISO 15765 channel of a bus share one.
extern CAN_SETUP CANSetup, MSCANSetup, SWCANSetup;
extern ISO_SETUP ISO9141Setup;

// The ProtocolID the application's messages carry on a channel besides the
// channel ID: a front end that connects a channel by another ProtocolID
// records it here; 0 (as at start) for none. The write and filter operations
// take a message of either ID without the "protocol mismatch" text.
extern uint32_t ChannelMsgProtocol[CHANNEL_ID_LAST + 1];
bool MsgProtocolMatches(uint32_t ChannelID, uint32_t ProtocolID);

// A receive queue of the link, named by its globals.
struct RX_QUEUE {
    JMSG* buffer;
    uint32_t size;  // records in the ring
    uint32_t* count;
    uint32_t* head;
    uint32_t* tail;
    uint32_t* overflow;
    uint32_t* flags;  // the channel's connect-flags store
};

// Lookups in the channel table. Each answers for the eight channel IDs
// (3, 4, 5, 6, 11, 12, 13, 14) and gives 0 / null for any other value.
uint8_t ChannelDeviceCode(uint32_t ChannelID);
bool ChannelQueue(uint32_t ChannelID, RX_QUEUE* queue);
uint32_t* ChannelFlagsStore(uint32_t ChannelID);
CAN_SETUP* ChannelCanSetup(uint32_t ChannelID);      // null on the K-line
// The CAN device code of the bus a CAN or ISO 15765 channel runs on (0x10,
// 0x30, 0x70): where its bus-wide requests go. 0 for any other channel.
uint8_t BusCanDeviceCode(uint32_t ChannelID);
bool ChannelIsKLine(uint32_t ChannelID);             // 3, 4
bool ChannelIsCan(uint32_t ChannelID);               // 5, 11, 13
bool ChannelIsIso15765(uint32_t ChannelID);          // 6, 12, 14

// The channel PassThruConnect connects for a ProtocolID: the channel table's
// own numbers and aliases; bit 31 of Flags picks the medium-speed bus for
// ProtocolIDs 5 and 6 only. Any other value comes back unchanged.
uint32_t ChannelOfProtocol(uint32_t ProtocolID, uint32_t Flags);

// PassThruConnect and PassThruDisconnect (exported by passthru/exports.cpp).
int32_t ZorbConnect(uint32_t ProtocolID, uint32_t Flags, uint32_t* pChannelID);
// The 'E' text of `call` on a channel that is not connected: "invalid
// ChannelID", or, for a channel lost with the interface of before, why.
void DbgChannelNotConnected(uint32_t ChannelID, const char* call);
int32_t ZorbDisconnect(uint32_t ChannelID);
