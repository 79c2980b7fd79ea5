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
