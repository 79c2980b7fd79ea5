// The connection to the interface: the serial handle and what describes the
// port in use. Plain state at the foot of the tree, so that every layer may
// read it: the link's discovery fills it, its transmit and receive use the
// handle, and the debug line names the port.
#pragma once

#include <stdint.h>

#include "diag/registry.h"

enum : uint32_t {
    CABLE_BAUD = 750000,
    BLUETOOTH_BAUD = 115200,
};

extern int32_t hCommPort;              // -1: no port open
extern uint32_t CommPortNum;           // port in use or being probed; also the device ID
extern uint32_t CommBaudRate;
extern uint32_t UserSpecifiedCommPort; // from PassThruOpen's name; 0: scan
extern uint8_t BluetoothConnected;
extern char BluetoothIDString[BLUETOOTH_ID_SIZE];
extern uint8_t PcbRevision;
extern uint32_t fSuppressPopups;
extern uint32_t fNotDetectedPopup;
