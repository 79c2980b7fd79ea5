// The channel operations of the 04.04 front end: reading, writing, periodic
// messages, filters and I/O control, each refusing a channel that is not
// connected through the open device with ERR_INVALID_CHANNEL_ID (and an
// I/O control of the device an ID other than the open device's with
// ERR_INVALID_DEVICE_ID) before anything reaches the port, and adding the
// checks and mappings 04.04 applications rely on:
//
// - messages read carry the ProtocolID the channel was connected with;
// - on a CAN or ISO 15765 channel a message or filter whose CAN_29BIT_ID
//   differs from the channel's is refused with ERR_INVALID_MSG, unless the
//   channel was connected with CAN_ID_BOTH;
// - a segmented ISO 15765 write needs a flow-control filter for its
//   identifier (ERR_NO_FLOW_CONTROL);
// - SET_CONFIG takes J1962_PINS on the pin-selected buses, and ISO15765_BS
//   and ISO15765_STMIN reach the flow-control frames of filters already
//   started;
// - a call that would take from or empty a receive queue waits while a read
//   of another thread holds a message half assembled there
//   (passthru0404/api_lock.h).
//
// Each runs inside the front end's lock.
#pragma once

#include <stdint.h>

#include "include/j2534.h"

int32_t ReadMsgs0404(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
int32_t WriteMsgs0404(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                      uint32_t Timeout);
int32_t StartPeriodicMsg0404(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                             uint32_t TimeInterval);
int32_t StopPeriodicMsg0404(uint32_t ChannelID, uint32_t MsgID);
int32_t StartMsgFilter0404(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                           const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                           uint32_t* pFilterID);
int32_t StopMsgFilter0404(uint32_t ChannelID, uint32_t FilterID);
// ChannelID is the DeviceID for the controls of the device (READ_VBATT,
// READ_PROG_VOLTAGE, READ_BOARD_REVISION and the interface's own device
// controls).
int32_t Ioctl0404(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
