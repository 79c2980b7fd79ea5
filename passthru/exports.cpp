// The exported pass-thru operations: thin wrappers that convert the J2534
// types of the public header to the 32-bit quantities of the internal
// operations, so another front end can call the same internals.
#include "include/j2534.h"

#include "diag/dbgmsg.h"
#include "link/discovery.h"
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

// --- Programming voltage and the interface's memory ---------------------------

#include "passthru/device_memory.h"

ZORB_API long WINAPI PassThruSetProgrammingVoltage(unsigned long Pin, unsigned long Voltage)
{
    return ZorbSetProgrammingVoltage((uint32_t)Pin, (uint32_t)Voltage);
}

ZORB_API long WINAPI PassThruReadMem(unsigned long Address, unsigned long Length,
                                     unsigned char* pData, unsigned long Flags)
{
    return ZorbReadMem((uint32_t)Address, (uint32_t)Length, pData, (uint32_t)Flags);
}

ZORB_API long WINAPI PassThruWriteMem(unsigned long Address, unsigned long Length,
                                      unsigned char* pData, unsigned long Flags)
{
    return ZorbWriteMem((uint32_t)Address, (uint32_t)Length, pData, (uint32_t)Flags);
}
