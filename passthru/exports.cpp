// The exported pass-thru operations: thin wrappers that convert the J2534
// types of the public header to the 32-bit quantities of the internal
// operations, so another front end can call the same internals.
#include "include/j2534.h"

#include "diag/dbgmsg.h"
#include "link/discovery.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/export_args.h"
#include "passthru/filters.h"
#include "passthru/periodic.h"
#include "passthru/write.h"
#include "passthru/read.h"
#include "updater/read_version.h"

ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID)
{
    // The local starts at 0 and is handed on only when pDeviceID is non-null, so ZorbOpen sees
    // null exactly when the caller passed null; if ZorbOpen leaves the local unset, the caller
    // receives 0 whatever the result.
    uint32_t id = 0;
    int32_t result = ZorbOpen((const char*)pName, pDeviceID ? &id : nullptr);
    if (pDeviceID)
        *pDeviceID = id;
    return result;
}

ZORB_API long WINAPI PassThruClose(unsigned long DeviceID)
{
    // DeviceID is narrowed directly to 32 bits here; unlike the channel calls, it goes through no
    // ArgFits32 check.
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
    // The value is narrowed to a signed 32-bit quantity before ZorbGetPointer sees it.
    return ZorbGetPointer((int32_t)vb_pointer);
}

// Channels, sending and periodic messages. Counts and IDs travel through a
// 32-bit local: an unsigned long is 64 bits wide on Linux.

ZORB_API long WINAPI PassThruConnect(unsigned long ProtocolID, unsigned long Flags,
                                     unsigned long* pChannelID)
{
    // Example: a ProtocolID of 0x1_0000_0005 is refused with ERR_INVALID_PROTOCOL_ID rather than
    // being taken as protocol 5; Flags has no such check and only its low 32 bits reach
    // ZorbConnect.
    if (!ArgFits32(ProtocolID))
        return RefuseWideArg("PassThruConnect", "ProtocolID", ERR_INVALID_PROTOCOL_ID);
    // The caller's current value goes in through the local, and the local is written back whether
    // ZorbConnect succeeds or fails.
    uint32_t id = pChannelID ? (uint32_t)*pChannelID : 0;
    int32_t result = ZorbConnect((uint32_t)ProtocolID, (uint32_t)Flags, pChannelID ? &id : nullptr);
    if (pChannelID)
        *pChannelID = id;
    return result;
}

ZORB_API long WINAPI PassThruDisconnect(unsigned long ChannelID)
{
    // Every call below that takes a ChannelID refuses an ID wider than 32 bits with
    // ERR_INVALID_CHANNEL_ID before the internal operation runs, so no connection check or trace
    // happens for it.
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruDisconnect", "ChannelID", ERR_INVALID_CHANNEL_ID);
    return ZorbDisconnect((uint32_t)ChannelID);
}

ZORB_API long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                       unsigned long* pNumMsgs, unsigned long Timeout)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruWriteMsgs", "ChannelID", ERR_INVALID_CHANNEL_ID);
    // The count is in and out: the caller's message count goes in, and whatever ZorbWriteMsgs
    // leaves in the local is copied back on every result.
    uint32_t count = pNumMsgs ? (uint32_t)*pNumMsgs : 0;
    int32_t result = ZorbWriteMsgs((uint32_t)ChannelID, pMsg, pNumMsgs ? &count : nullptr,
                                   (uint32_t)Timeout);
    if (pNumMsgs)
        *pNumMsgs = count;
    return result;
}

ZORB_API long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                              unsigned long* pMsgID, unsigned long TimeInterval)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruStartPeriodicMsg", "ChannelID", ERR_INVALID_CHANNEL_ID);
    uint32_t id = pMsgID ? (uint32_t)*pMsgID : 0;
    // TimeInterval goes through PeriodicIntervalArg rather than a plain cast; the message ID is
    // copied in and written back on every result.
    int32_t result = ZorbStartPeriodicMsg((uint32_t)ChannelID, pMsg, pMsgID ? &id : nullptr,
                                          PeriodicIntervalArg(TimeInterval));
    if (pMsgID)
        *pMsgID = id;
    return result;
}

ZORB_API long WINAPI PassThruUpdatePeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                               unsigned long MsgID, unsigned long TimeInterval)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruUpdatePeriodicMsg", "ChannelID", ERR_INVALID_CHANNEL_ID);
    // A MsgID wider than 32 bits is refused with ERR_INVALID_MSG_ID, so it is never taken as its
    // low bits.
    if (!ArgFits32(MsgID))
        return RefuseWideArg("PassThruUpdatePeriodicMsg", "MsgID", ERR_INVALID_MSG_ID);
    return ZorbUpdatePeriodicMsg((uint32_t)ChannelID, pMsg, (uint32_t)MsgID, PeriodicIntervalArg(TimeInterval));
}

ZORB_API long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruStopPeriodicMsg", "ChannelID", ERR_INVALID_CHANNEL_ID);
    if (!ArgFits32(MsgID))
        return RefuseWideArg("PassThruStopPeriodicMsg", "MsgID", ERR_INVALID_MSG_ID);
    return ZorbStopPeriodicMsg((uint32_t)ChannelID, (uint32_t)MsgID);
}

ZORB_API long WINAPI PassThruSuspendPeriodic(unsigned long ChannelID)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruSuspendPeriodic", "ChannelID", ERR_INVALID_CHANNEL_ID);
    return ZorbSuspendPeriodic((uint32_t)ChannelID);
}

ZORB_API long WINAPI PassThruResumePeriodic(unsigned long ChannelID)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruResumePeriodic", "ChannelID", ERR_INVALID_CHANNEL_ID);
    return ZorbResumePeriodic((uint32_t)ChannelID);
}

// Filters and I/O control.

ZORB_API long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                            PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                            PASSTHRU_MSG* pFlowControlMsg, unsigned long* pMsgID)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruStartMsgFilter", "ChannelID", ERR_INVALID_CHANNEL_ID);
    uint32_t id = pMsgID ? (uint32_t)*pMsgID : 0;
    // The filter slot number comes back through the 32-bit local; filters.cpp sets it only after
    // the device write succeeds.
    int32_t result = ZorbStartMsgFilter((uint32_t)ChannelID, (uint32_t)FilterType, pMaskMsg,
                                        pPatternMsg, pFlowControlMsg, pMsgID ? &id : nullptr);
    // Written back only on success, so a refused start leaves the caller's MsgID as it was, unlike
    // PassThruConnect.
    if (pMsgID && result == STATUS_NOERROR)
        *pMsgID = id;
    return result;
}

ZORB_API long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long MsgID)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruStopMsgFilter", "ChannelID", ERR_INVALID_CHANNEL_ID);
    // A wide filter ID gets ERR_INVALID_FILTER_ID, the same status StopSlot gives an ID of
    // FILTER_SLOTS or more.
    if (!ArgFits32(MsgID))
        return RefuseWideArg("PassThruStopMsgFilter", "MsgID", ERR_INVALID_FILTER_ID);
    return ZorbStopMsgFilter((uint32_t)ChannelID, (uint32_t)MsgID);
}

ZORB_API long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                                   void* pOutput)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruIoctl", "ChannelID", ERR_INVALID_CHANNEL_ID);
    if (!ArgFits32(IoctlID))
        return RefuseWideArg("PassThruIoctl", "IoctlID", ERR_INVALID_IOCTL_ID);
    // pInput and pOutput pass through untouched; their layout depends on IoctlID and is read only
    // inside ZorbIoctl.
    return ZorbIoctl((uint32_t)ChannelID, (uint32_t)IoctlID, pInput, pOutput);
}

// Reading vehicle messages.
ZORB_API long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                      unsigned long* pNumMsgs, unsigned long Timeout)
{
    if (!ArgFits32(ChannelID))
        return RefuseWideArg("PassThruReadMsgs", "ChannelID", ERR_INVALID_CHANNEL_ID);
    uint32_t count = pNumMsgs ? (uint32_t)*pNumMsgs : 0;
    // On input the count is the number of messages the caller's pMsg buffer can take.
    int32_t result = ZorbReadMsgs((uint32_t)ChannelID, pMsg, pNumMsgs ? &count : nullptr,
                                  (uint32_t)Timeout);
    // Left untouched when the call was refused before reading.
    if (pNumMsgs && result != ERR_DEVICE_NOT_CONNECTED && result != ERR_NULL_PARAMETER)
        *pNumMsgs = count;
    return result;
}

// --- Programming voltage and the interface's memory ---------------------------

#include "passthru/device_memory.h"

ZORB_API long WINAPI PassThruSetProgrammingVoltage(unsigned long Pin, unsigned long Voltage)
{
    // Example: Pin 13 with Voltage 12000 sends one 4-byte DAC record and returns after a 500 ms
    // settling pause; any pin other than 13 is refused.
    return ZorbSetProgrammingVoltage((uint32_t)Pin, (uint32_t)Voltage);
}

ZORB_API long WINAPI PassThruReadMem(unsigned long Address, unsigned long Length,
                                     unsigned char* pData, unsigned long Flags)
{
    // Example: a Length of 300 moves as chunks of 128, 128 and 44 bytes, each waiting up to 499 ms
    // for its reply; if one fails, the earlier chunks are already in pData.
    return ZorbReadMem((uint32_t)Address, (uint32_t)Length, pData, (uint32_t)Flags);
}

ZORB_API long WINAPI PassThruWriteMem(unsigned long Address, unsigned long Length,
                                      unsigned char* pData, unsigned long Flags)
{
    // The non-const pData is passed on as const, and for a write Flags appears only in the trace.
    return ZorbWriteMem((uint32_t)Address, (uint32_t)Length, pData, (uint32_t)Flags);
}
