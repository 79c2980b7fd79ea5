// Public header of the 04.04 front end (libvexilor0404.so, vexilor0404.dll):
// the exported operations with the SAE J2534-1 04.04 prototypes, device ID
// first and a baud rate in PassThruConnect. The records, status codes and
// constants are those of j2534.h, the standard's values, which this header
// brings in without the other library's prototypes. Include this header
// instead of j2534.h, never both in one file after j2534.h.
#pragma once

#if defined(J2534_ZORB32_PROTOTYPES)
#error "j2534.h came first: its PassThruConnect is not the 04.04 one; include j2534_0404.h alone"
#endif

#define J2534_0404_PROTOTYPES
#include "j2534.h"

// SAE J2534-2 protocol IDs of the pin-selected buses, which this library
// connects onto the interface's medium-speed bus (CAN_PS, ISO15765_PS: pins
// 3 and 11) and single-wire bus (SW_CAN_PS, SW_ISO15765_PS: pin 1). Received
// messages carry the ID the channel was connected with.
#define CAN_PS 0x8004
#define ISO15765_PS 0x8005
#define SW_ISO15765_PS 0x8007
#define SW_CAN_PS 0x8008

// SET_CONFIG J1962_PINS (0x8001, j2534.h) values of those buses: the first
// pin in bits 8-15, the second in bits 0-7 (0: none).
#define J1962_PINS_3_11 0x030B
#define J1962_PINS_1 0x0100

ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID);
ZORB_API long WINAPI PassThruClose(unsigned long DeviceID);
ZORB_API long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID,
                                     unsigned long Flags, unsigned long BaudRate,
                                     unsigned long* pChannelID);
ZORB_API long WINAPI PassThruDisconnect(unsigned long ChannelID);
ZORB_API long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                      unsigned long* pNumMsgs, unsigned long Timeout);
ZORB_API long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                       unsigned long* pNumMsgs, unsigned long Timeout);
ZORB_API long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                              unsigned long* pMsgID,
                                              unsigned long TimeInterval);
ZORB_API long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID);
ZORB_API long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                            PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                            PASSTHRU_MSG* pFlowControlMsg,
                                            unsigned long* pFilterID);
ZORB_API long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID);
ZORB_API long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID,
                                                   unsigned long PinNumber,
                                                   unsigned long Voltage);
ZORB_API long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion,
                                         char* pDllVersion, char* pApiVersion);
ZORB_API long WINAPI PassThruGetLastError(char* pErrorDescription);
ZORB_API long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                                   void* pOutput);
