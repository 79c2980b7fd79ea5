// The 04.04 forms of the operations whose prototypes differ from the
// system's own: the device ID that PassThruOpen returned is checked by the
// operations that take one, PassThruConnect applies its baud rate, and
// PassThruReadVersion reports the versions without updating the firmware.
// Each runs inside the front end's lock (passthru0404/api_lock.h).
#pragma once

#include <stdint.h>

#define API_0404_VERSION_TEXT "04.04"

// Device ID of the device open through the front end; 0 while none is (a
// device ID is a COM port number, never 0).
extern uint32_t OpenDeviceID;

// True when DeviceID names the open device; otherwise passes
// "<operation> invalid DeviceID" as an error and gives false.
bool DeviceIdValid(uint32_t DeviceID, const char* operation);

// PassThruOpen and PassThruClose; the close checks the device ID first.
int32_t Open0404(const char* pName, uint32_t* pDeviceID);
int32_t Close0404(uint32_t DeviceID);

// PassThruConnect with the device ID and the baud rate. The channel is
// connected with its default settings and then gets BaudRate as its
// DATA_RATE (SET_CONFIG, which sends the line's setup record); a channel
// that cannot take it is disconnected again and the connect fails.
int32_t Connect0404(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                    uint32_t* pChannelID);

// PassThruReadVersion: the firmware and library versions read without an
// update, and "04.04" as the API version.
int32_t ReadVersion0404(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                        char* pApiVersion);
