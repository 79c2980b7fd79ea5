// The 16-slot receive filter table and its four lookups, which decide on the
// host what becomes of a frame received from a CAN bus.
#pragma once

#include <stdint.h>

#include "link/jmsg.h"

enum : uint32_t { FILTER_SLOTS = 16 };

extern JMSG jmsg_filter_mask_msg[FILTER_SLOTS];
extern JMSG jmsg_filter_pattern_msg[FILTER_SLOTS];
extern JMSG jmsg_filter_flow_msg[FILTER_SLOTS];
extern uint32_t jmsg_filter_type[FILTER_SLOTS];

int32_t GetFirstISOFlowFilterIndex();
int32_t GetISOFlowFilterIndex(const JMSG* pMsg);
int32_t GetISOPassFilterIndex(const JMSG* pMsg);
int32_t GetPassFilterIndex(const JMSG* pMsg);
