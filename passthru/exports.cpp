// The exported pass-thru operations: thin wrappers that convert the J2534
// types of the public header to the 32-bit quantities of the internal
// operations, so another front end can call the same internals.
#include "include/j2534.h"

#include "diag/dbgmsg.h"
#include "link/discovery.h"
#include "passthru/read.h"
#include "updater/read_version.h"

ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID)
{
    uint32_t id = 0;
    int32_t result = ZorbOpen((const char*)pName, pDeviceID ? &id : nullptr);
    if (pDeviceID)
        *pDeviceID = id;
    return result;
}

ZORB_API long WINAPI PassThruClose(unsigned long DeviceID)
{
    return ZorbClose((uint32_t)DeviceID);
}

ZORB_API long WINAPI PassThruGetLastError(char* pErrorDescription)
{
    return ZorbGetLastError(pErrorDescription);
}

ZORB_API long WINAPI PassThruReadVersion(char* pFirmwareVersion, char* pDllVersion,
                                         char* pApiVersion)
{
    return ZorbReadVersion(pFirmwareVersion, pDllVersion, pApiVersion);
}

ZORB_API long WINAPI VerifyZorbBuild(void)
{
    return ZorbVerifyBuild();
}

ZORB_API long WINAPI PassThruGetPointer(long vb_pointer)
{
    return ZorbGetPointer((int32_t)vb_pointer);
}

// Reading vehicle messages.
ZORB_API long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                      unsigned long* pNumMsgs, unsigned long Timeout)
{
    uint32_t count = pNumMsgs ? (uint32_t)*pNumMsgs : 0;
    int32_t result = ZorbReadMsgs((uint32_t)ChannelID, pMsg, pNumMsgs ? &count : nullptr,
                                  (uint32_t)Timeout);
    // Left untouched when the call was refused before reading.
    if (pNumMsgs && result != ERR_DEVICE_NOT_CONNECTED && result != ERR_NULL_PARAMETER)
        *pNumMsgs = count;
    return result;
}
