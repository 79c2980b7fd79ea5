// The controls of PassThruIoctl other than the configuration parameters and
// the buffer clearing: analogue and digital lines, the K-line
// initialisations, clearing periodic messages and filters, the time-stamp
// controls and the CAN flow-control setup.
#pragma once

#include <stdint.h>

enum : int32_t { IOCTL_NOT_HANDLED = -1 };

// Runs the control after the common entry of PassThruIoctl has passed it;
// IOCTL_NOT_HANDLED when IoctlID is not one of these controls.
int32_t IoctlControl(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput);
