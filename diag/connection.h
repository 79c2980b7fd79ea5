// The connection to the interface: the serial handle and what describes the
// port in use. Plain state at the foot of the tree, so that every layer may
// read it: the link's discovery fills it, its transmit and receive use the
// handle, and the debug line names the port.
#pragma once

#include <stdint.h>

#include "diag/registry.h"
#include "platform/serial_devices.h"

enum : uint32_t {
    CABLE_BAUD = 750000,
    BLUETOOTH_BAUD = 115200,
};

extern int32_t hCommPort;              // -1: no port open
extern uint32_t CommPortNum;           // COM port in use or being probed; 0 for a path
extern uint32_t CommBaudRate;
extern uint32_t UserSpecifiedCommPort; // from PassThruOpen's name; 0: scan
// A port named by its device path (platform/serial_devices.h): the one in use
// or being probed ("" while that is a COM number), and the one PassThruOpen
// named ("" when it named none, or a COM port).
extern char CommPortPath[SERIAL_PATH_SIZE];
extern char UserSpecifiedPath[SERIAL_PATH_SIZE];
extern uint8_t BluetoothConnected;
extern char BluetoothIDString[BLUETOOTH_ID_SIZE];
extern uint8_t PcbRevision;
extern uint32_t fSuppressPopups;
extern uint32_t fNotDetectedPopup;

// Device IDs of ports named by path have the top bit set: a COM number that
// can be opened never has it. The same path gives the same ID.
enum : uint32_t { PATH_DEVICE_ID_BIT = 0x80000000u };

// The device ID of the port in use: its COM number, or for a path its hash
// with PATH_DEVICE_ID_BIT.
uint32_t CommDeviceID();
uint32_t PathDeviceID(const char* path);
