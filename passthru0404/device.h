// The device's life in the 04.04 front end: the device ID that PassThruOpen
// returned, checked by every operation that takes one, and the channels
// connected through it. PassThruConnect checks its baud rate against the
// line and applies it; PassThruReadVersion reports the versions without
// updating the firmware. Each runs inside the front end's lock
// (passthru0404/api_lock.h); nothing here reaches the port while no device is
// open, so a stray ID never starts a discovery.
#pragma once

#include <stdint.h>

#define API_0404_VERSION_TEXT "04.04"

// Device ID of the device open through the front end; 0 while none is (a
// device ID is a COM port number or the ID of a port named by path, never 0).
extern uint32_t OpenDeviceID;

// The ProtocolID each channel was connected with (by channel ID; 0 while
// not connected through the front end), and a count that changes with each
// connect and disconnect of the channel and with each close, so a read that
// waits across another thread's call knows whether its channel is still the
// connection it began on.
extern uint32_t ConnectedProtocol[];
extern uint32_t ChannelEpoch[];

// True when DeviceID names the open device; otherwise passes
// "<operation> invalid DeviceID" as an error and gives false.
bool DeviceIdValid(uint32_t DeviceID, const char* operation);

// True when ChannelID is a channel connected through the open device;
// otherwise passes "<operation> invalid ChannelID" as an error and gives
// false.
bool ChannelValid0404(uint32_t ChannelID, const char* operation);
// The status of a call ChannelValid0404 refused: ERR_DEVICE_NOT_CONNECTED for
// a channel lost with the interface of before (the application must open
// its session again), else ERR_INVALID_CHANNEL_ID.
int32_t ChannelRefusal0404(uint32_t ChannelID);

// True while ChannelID is connected and still the connection of `epoch`.
bool ChannelUnchanged0404(uint32_t ChannelID, uint32_t epoch);

// PassThruOpen (ERR_DEVICE_IN_USE while the device is open) and
// PassThruClose; the close checks the device ID first.
int32_t Open0404(const char* pName, uint32_t* pDeviceID);
int32_t Close0404(uint32_t DeviceID);

// PassThruConnect with the device ID and the baud rate. ProtocolID selects
// the channel (passthru0404/protocol_map.h); a rate the line does not run is
// refused with ERR_INVALID_BAUDRATE before anything is sent. The channel is
// connected with its default settings and then gets BaudRate as its
// DATA_RATE (SET_CONFIG, which sends the line's setup record); when that
// fails the channel is disconnected again and the connect fails with its
// status.
int32_t Connect0404(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                    uint32_t* pChannelID);
int32_t Disconnect0404(uint32_t ChannelID);

// PassThruReadVersion: the firmware and library versions read without an
// update, and "04.04" as the API version.
int32_t ReadVersion0404(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                        char* pApiVersion);

// PassThruIoctl READ_BOARD_REVISION: the board revision read when the
// interface was found (found again after a failed link, read again) to
// pOutput, an unsigned long.
int32_t ReadBoardRevision0404(uint32_t DeviceID, void* pOutput);

// PassThruIoctl READ_PORT_NAME: the name of the port in use (JmsgPortName)
// into the SBYTE_ARRAY pOutput, without traffic.
int32_t ReadPortName0404(uint32_t DeviceID, void* pOutput);
