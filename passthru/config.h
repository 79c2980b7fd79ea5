// Configuration parameters: the common entry of PassThruIoctl, GET_CONFIG and
// SET_CONFIG over the setup records (passthru/channels.h) and the option
// flags below.
#pragma once

#include <stdint.h>

#include "include/j2534.h"

// Option flags, each 0 or 1, process-wide and kept across connect and
// disconnect; only SET_CONFIG changes them.
extern uint32_t loopback_flag;
extern uint32_t msg_trigger_flag;
extern uint32_t bus_error_msgs_flag;
extern uint32_t automatic_suspend_flag;
extern uint32_t last_segment_flag;
extern uint32_t can_mixed_format_flag;

// Controls that concern the interface, not a channel (READ_VBATT,
// READ_PROG_VOLTAGE and the interface's own device controls): the entry does
// not test their ChannelID.
bool IsDeviceLevelControl(uint32_t IoctlID);

// PassThruIoctl: the common entry (connection, trace, channel test) and the
// dispatch to GET_CONFIG / SET_CONFIG, the buffer clearing (passthru/clear.h)
// and the other controls (passthru/ioctl.h).
int32_t ZorbIoctl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);

// PassThruIoctl(SET_CONFIG) for a bus whose connector pins are chosen: the
// common entry, then the list, with J1962_PINS taking only `local_pins` (low
// 16 bits) on this channel instead of the medium-speed bus's 3 and 11.
// local_pins 0: ZorbIoctl's SET_CONFIG.
int32_t ZorbSetConfigPins(uint32_t ChannelID, const SCONFIG_LIST* list, uint32_t local_pins);
