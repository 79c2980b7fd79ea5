// The message filter operations: PassThruStartMsgFilter and
// PassThruStopMsgFilter over the filter table of link/filter_table.h. A filter
// travels to the interface as three device messages (mask, pattern,
// flow-control message) written together, and is recorded in its slot, whose
// number is the filter ID, only once they are written.
#pragma once

#include <stdint.h>

#include "include/j2534.h"

// Flow-control frames built for the ISO 15765 channels.
enum : uint8_t { ISO15765_FLOW_CONTROL_CTS = 0x30 };  // flow control, continue to send

int32_t ZorbStartMsgFilter(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                           const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                           uint32_t* pMsgID);
// The same with mask and pattern taken from `min_size` bytes on (a K-line
// filter from 1, one with a CAN identifier field from 4; an empty one never).
// ZorbStartMsgFilter asks 1 on ISO 9141 and 4 on every other channel.
int32_t ZorbStartMsgFilterFrom(uint32_t ChannelID, uint32_t FilterType,
                               const PASSTHRU_MSG* pMaskMsg, const PASSTHRU_MSG* pPatternMsg,
                               const PASSTHRU_MSG* pFlowControlMsg, uint32_t* pMsgID,
                               uint32_t min_size);
// PassThruStopMsgFilter: only a filter in use by the channel's device.
int32_t ZorbStopMsgFilter(uint32_t ChannelID, uint32_t MsgID);
// The stop of any slot 0..15 for connect, disconnect and CLEAR_MSG_FILTERS,
// which choose the slots themselves.
int32_t ZorbStopFilterSlot(uint32_t ChannelID, uint32_t MsgID);
