// Reading vehicle messages: PassThruReadMsgs over the receive queues, and the
// conversions it shares with ISO 15765 reception (passthru/iso15765.h).
#pragma once

#include <stdint.h>

#include "include/j2534.h"
#include "link/jmsg.h"

enum : uint32_t {
    RX_STATUS_BUS_ERROR = 0x20000000,     // a CAN frame that reports a bus error
    BUS_ERROR_ID_BYTE = 0xFE,             // its identifier reads FE FE FE FE
    PASSTHRU_DATA_SIZE = 4128,            // PASSTHRU_MSG.Data
    KLINE_PIECE_SIZE = JMSG_DATA_SIZE,    // a K-line piece this long is followed by more
    KLINE_TIMEOUT_GRACE_MS = 5000,        // extra wait for the last piece of a K-line message
    CAN_ID_BYTES = 4,                     // identifier field at the start of Data
};

// 1: received time stamps in milliseconds; any other value: microseconds.
extern uint8_t TimestampMsec;

// Key bytes and address of the last K-line initialisation the interface
// reported; the initialisation controls wait for them to change.
extern uint8_t ISO9141Keyword1;
extern uint8_t ISO9141Keyword2;
extern uint8_t ISO9141Address;

// The caller's array while a read fills it: `msgs[count]` is the slot being
// filled, `wanted` the count asked for.
struct READ_RESULTS {
    PASSTHRU_MSG* msgs;
    uint32_t wanted;
    uint32_t count;
};

// The time stamp of a received record: milliseconds or microseconds by
// TimestampMsec.
uint32_t ReceivedTimestamp(const JMSG* frame);

// Identifier-format selection by a CAN or ISO 15765 channel's connect flags:
// true when the frame is taken.
bool FrameIdTaken(const JMSG* frame, uint32_t connect_flags);

// The CAN frame conversion into `msg`, complete (ExtraDataIndex = DataSize).
// The record's size is at most JMSG_DATA_SIZE.
void ConvertCanFrame(const JMSG* frame, uint32_t ProtocolID, PASSTHRU_MSG* msg);

// Counts the message in msgs[count] and empties the next slot while more are
// wanted.
void CompleteMessage(READ_RESULTS* results);

// PassThruReadMsgs.
int32_t ZorbReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);

// The same read, ending also once `until` (when not null) holds after a
// pass: a wait for something the queue brings that is not a message, such as
// an initialisation's key bytes.
int32_t ZorbReadMsgsUntil(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout,
                          bool (*until)());
