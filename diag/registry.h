// Registry settings of the device, read from its sub-key below
// HKLM\Software\PassThruSupport.04.04 (the first whose "Name" is "Vexilor").
// Nothing is cached: every call searches again.
#pragma once

#include <stdint.h>

enum : uint32_t {
    REG_NAME_SIZE = 240,          // sub-key names and text values
    REG_MAX_SUBKEYS = 32,         // enumeration indices 0 .. 31
    BLUETOOTH_ID_SIZE = 16,       // BluetoothIDString: 15 characters and a terminator
};

int AllowDebug();
int SuppressPopups();
int BluetoothPort();
// Copies at most 15 characters and a terminator into ID when the value exists.
int BluetoothID(char* ID);

// Ports named in the registration as text, each copied with its terminator
// into `name` (`size` bytes) when present; 1 then, else 0 with `name` empty.
// "COM-PORT", the cable's port: "COM3" or a device path; a number n reads
// as "COMn". "BluetoothPort" given as text (a device path such as
// /dev/rfcomm0) rather than a number. A text that does not fit is absent.
int CablePortName(char* name, uint32_t size);
int BluetoothPortName(char* name, uint32_t size);
