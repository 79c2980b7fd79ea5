// Reading vehicle messages: PassThruReadMsgs over the receive queues.
#pragma once

#include <stdint.h>

#include "include/j2534.h"

// 1: received time stamps in milliseconds; any other value: microseconds.
extern uint8_t TimestampMsec;

// PassThruReadMsgs.
int32_t ZorbReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout);
