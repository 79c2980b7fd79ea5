// Finding and holding the connection to the interface: the probe, the
// Bluetooth path, the cable scan, PassThruOpen and PassThruClose.
#pragma once

#include <stdint.h>

#include "diag/registry.h"

enum : uint32_t {
    CABLE_BAUD = 750000,
    BLUETOOTH_BAUD = 115200,
    SCAN_FIRST_PORT = 1000,
};

extern int32_t hCommPort;
extern uint32_t CommPortNum;
extern uint32_t CommBaudRate;
extern uint32_t UserSpecifiedCommPort;
extern uint8_t BluetoothConnected;
extern char BluetoothIDString[BLUETOOTH_ID_SIZE];
extern uint8_t PcbRevision;
extern uint32_t fSuppressPopups;
extern uint32_t fNotDetectedPopup;

// 0 when a port to a responding interface is open (already or newly found),
// 8 when discovery found none.
int32_t JmsgCheckConnection();

// Internal forms of PassThruOpen and PassThruClose.
int32_t ZorbOpen(const char* pName, uint32_t* DeviceID);
int32_t ZorbClose(uint32_t DeviceID);
