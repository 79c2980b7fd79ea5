// The connection to the interface: the serial handle and what describes the
// port in use. Discovery fills it; the link's transmit and the diagnostics
// read it.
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
