// ISO 15765 reception: the step of PassThruReadMsgs that turns the queued
// frames of an ISO 15765 channel into messages (single frames, first-frame
// indications, reassembled segmented messages) and, with mixed format on, also
// delivers pass-filtered frames as CAN frames.
#pragma once

#include <stdint.h>

#include "include/j2534.h"
#include "link/filter_table.h"
#include "link/jmsg.h"
#include "passthru/read.h"

// Protocol control bytes.
enum : uint8_t {
    PCI_TYPE_MASK = 0xF0,
    PCI_SINGLE_FRAME = 0x00,
    PCI_FIRST_FRAME = 0x10,
    PCI_CONSECUTIVE_FRAME = 0x20,
    PCI_FLOW_CONTROL = 0x30,
    PCI_LENGTH_MASK = 0x0F,          // single-frame length; high nibble of a first-frame length
    PCI_SEQUENCE_FIRST = 0x21,       // the consecutive frame after a first frame
    PCI_SEQUENCE_LAST = 0x2F,        // followed by 0x20
};

enum : uint32_t {
    ISO15765_ID_LENGTH_MIN = 2,      // 11-bit identifier
    ISO15765_ID_LENGTH_MAX = 5,      // 29-bit identifier and an address byte
    ISO15765_HEADER = 4,             // identifier field of Data
    ISO15765_HEADER_EXT = 5,         // with the address byte of extended addressing
    ISO15765_FULL_FRAME_11BIT = 10,  // queued size of an unpadded-to-8 frame
    ISO15765_FULL_FRAME_29BIT = 12,
};

// Assembly records, one per bus and receive filter slot: ProtocolID and
// RxStatus of the first frame, Timestamp of the first frame, DataSize the
// bytes assembled (identifier included), ExtraDataIndex the DataSize of the
// complete message. In progress while DataSize < ExtraDataIndex. Never reset.
extern PASSTHRU_MSG ISO15765FlowMsg[FILTER_SLOTS];
extern PASSTHRU_MSG MSISO15765FlowMsg[FILTER_SLOTS];
extern PASSTHRU_MSG SWISO15765FlowMsg[FILTER_SLOTS];

// Per filter slot, shared by the three buses: the control byte the next
// consecutive frame through the slot must carry.
extern uint8_t ConsecutivePCI[FILTER_SLOTS];

// One queued frame of ISO 15765 channel `ChannelID` (6, 12 or 14) through the
// step; completes zero, one or two messages into `results`. The frame's size
// is at most JMSG_DATA_SIZE.
void Iso15765ReceiveFrame(uint32_t ChannelID, const JMSG* frame, READ_RESULTS* results);
