// Periodic messages: frames the interface itself sends again and again at an
// interval. The host keeps a copy of what it last wrote for each of the 32
// slots (the slot number is the message ID); start, update and stop write one
// device message each, suspend and resume one channel-wide command.
#pragma once

#include <stdint.h>

#include "include/j2534.h"
#include "link/jmsg.h"

enum : uint32_t { PERIODIC_SLOTS = 32 };

// Slot n: the device message last written for message ID n. In use while its
// size is not zero; a stopped slot keeps the device code of its channel in
// dev_op, so a later connect of that device stops it again.
extern JMSG jmsg_periodic_msg[PERIODIC_SLOTS];

// TimeInterval of start and update: 5..65535 ms.
// An application's interval (an unsigned long, 64-bit on Linux) as the
// internal operations take it: a wider one stays out of range instead of
// losing its high bits.
inline uint32_t PeriodicIntervalArg(unsigned long TimeInterval)
{
    return TimeInterval > UINT32_MAX ? UINT32_MAX : (uint32_t)TimeInterval;
}
// PassThruStartPeriodicMsg: the lowest free slot. Changes the caller's
// Data[2] on the CAN and ISO 15765 channels (the identifier's top bits).
int32_t ZorbStartPeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                             uint32_t TimeInterval);
// PassThruUpdatePeriodicMsg: slot MsgID, free or in use by the channel's device.
int32_t ZorbUpdatePeriodicMsg(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t MsgID,
                              uint32_t TimeInterval);
// PassThruStopPeriodicMsg: writes the stop message and frees slot MsgID, a
// slot in use by the channel's device.
int32_t ZorbStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
// The stop of any slot 0..31 for connect, disconnect and CLEAR_PERIODIC_MSGS,
// which choose the slots themselves, in use or not.
int32_t ZorbStopPeriodicSlot(uint32_t ChannelID, uint32_t MsgID);
// PassThruSuspendPeriodic / PassThruResumePeriodic: every periodic message of
// the channel's device; the table is not touched.
int32_t ZorbSuspendPeriodic(uint32_t ChannelID);
int32_t ZorbResumePeriodic(uint32_t ChannelID);
