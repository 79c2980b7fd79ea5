// Finding and holding the connection to the interface: the probe, the
// Bluetooth path, the cable scan, PassThruOpen and PassThruClose.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "diag/connection.h"

enum : uint32_t { SCAN_FIRST_PORT = 1000 };

// 0 when a port to a responding interface is open (already or newly found),
// 8 when discovery found none.
int32_t JmsgCheckConnection();

// Sends the board revision request and, when it went out, takes PcbRevision
// from the revision reply read 100 ms later; without one it stays as it was.
void JmsgReadRevision();

// The port in use (or last used) as the user names it: "COMn", "COMn (<the
// device behind it>)" where the platform knows that device, or its path. Cut
// to `size`; false when it did not fit.
bool JmsgPortName(char* out, size_t size);

// Internal forms of PassThruOpen and PassThruClose.
int32_t ZorbOpen(const char* pName, uint32_t* DeviceID);
int32_t ZorbClose(uint32_t DeviceID);
