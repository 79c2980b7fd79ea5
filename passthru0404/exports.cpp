// The exports of the 04.04 front end (libvexilor0404.so, vexilor0404.dll):
// the SAE J2534-1 04.04 prototypes as thin wrappers over the system's
// internal operations. Each call runs inside the front end's lock and
// converts the J2534 types (unsigned long, 64-bit on Linux) to the 32-bit
// quantities of the internals; counts and IDs travel through locals, so
// nothing wider is ever written through a 32-bit pointer. No C++ exception
// leaves a call: one that escaped an internal would become ERR_FAILED.
#include "include/j2534_0404.h"

#include <stdint.h>

#include "diag/dbgmsg.h"
#include "passthru/device_memory.h"
#include "passthru/export_args.h"
#include "passthru/periodic.h"
#include "passthru0404/api_lock.h"
#include "passthru0404/channel_ops.h"
#include "passthru0404/device.h"

// Runs one call inside the lock. Only a read hands the lock on at its wait
// points: the other waits poll process-wide reply slots (the interface's
// response, the analogue, digital and memory replies), which another
// thread's call in between would clear or take.
enum class Yield { never, at_wait_points };

// Wraps every export. The flag given to ApiLockEnter is true only for Yield::at_wait_points, and
// PassThruReadMsgs is the only export here that passes it, so every other call keeps the lock from
// entry to return.
template <typename Call>
static long Serialised(Call call, Yield yield = Yield::never)
{
    ApiLockEnter(yield == Yield::at_wait_points);
    long result;
    try {
        result = call();
    } catch (...) {
        // Catching everything here means ApiLockLeave below runs on every path. An exception
        // thrown past this point would leave the lock held and stall every later call.
        result = ERR_FAILED;
    }
    ApiLockLeave();
    return result;
}

// An in-out count or an out ID: the internal sees a 32-bit local (null when
// the caller gave none, so the internal reports the null pointer), the
// caller's variable gets the local back.
struct NumberArg {
    // The application's variable, which may be 64 bits wide; null stays null through arg().
    unsigned long* caller;
    uint32_t value;
    // The caller's value is narrowed by a plain cast. On a 64-bit unsigned long, 0x100000005
    // reaches the internal as 5.
    explicit NumberArg(unsigned long* p) : caller(p), value(p ? (uint32_t)*p : 0) {}
    uint32_t* arg() { return caller ? &value : nullptr; }
    // Writes the 32-bit local back widened, so the caller's variable never holds leftover high
    // bits. A null caller is left alone.
    void give_back() const
    {
        if (caller)
            *caller = value;
    }
};

ZORB_API long WINAPI PassThruOpen(void* pName, unsigned long* pDeviceID)
{
    return Serialised([&] {
        NumberArg id(pDeviceID);
        // The out ID starts at 0 rather than the caller's input. When Open0404 refuses with
        // ERR_DEVICE_IN_USE without writing, the application gets 0 back, not its own value.
        id.value = 0;
        int32_t result = Open0404((const char*)pName, id.arg());
        id.give_back();
        return (long)result;
    });
}

ZORB_API long WINAPI PassThruClose(unsigned long DeviceID)
{
    return Serialised([&] {
        // When ArgFits32 refuses DeviceID, RefuseWideArg's status is returned and Close0404 is
        // never reached. The same pattern guards each ID argument below.
        if (!ArgFits32(DeviceID))
            return (long)RefuseWideArg("PassThruClose", "DeviceID", ERR_INVALID_DEVICE_ID);
        return (long)Close0404((uint32_t)DeviceID);
    });
}

ZORB_API long WINAPI PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID,
                                     unsigned long Flags, unsigned long BaudRate,
                                     unsigned long* pChannelID)
{
    return Serialised([&] {
        if (!ArgFits32(DeviceID))
            return (long)RefuseWideArg("PassThruConnect", "DeviceID", ERR_INVALID_DEVICE_ID);
        // DeviceID is checked before ProtocolID, so a call wide in both reports
        // ERR_INVALID_DEVICE_ID.
        if (!ArgFits32(ProtocolID))
            return (long)RefuseWideArg("PassThruConnect", "ProtocolID", ERR_INVALID_PROTOCOL_ID);
        NumberArg channel(pChannelID);
        // Cleared like the open's ID, so a refused connect hands back channel 0 and not whatever
        // the application's variable held.
        channel.value = 0;
        int32_t result = Connect0404((uint32_t)DeviceID, (uint32_t)ProtocolID, (uint32_t)Flags,
                                     (uint32_t)BaudRate, channel.arg());
        channel.give_back();
        return (long)result;
    });
}

ZORB_API long WINAPI PassThruDisconnect(unsigned long ChannelID)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruDisconnect", "ChannelID", ERR_INVALID_CHANNEL_ID);
        return (long)Disconnect0404((uint32_t)ChannelID);
    });
}

ZORB_API long WINAPI PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                      unsigned long* pNumMsgs, unsigned long Timeout)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruReadMsgs", "ChannelID", ERR_INVALID_CHANNEL_ID);
        // Not cleared: the count goes in as the number of messages the buffer holds and comes back
        // as the number read.
        NumberArg count(pNumMsgs);
        int32_t result = ReadMsgs0404((uint32_t)ChannelID, pMsg, count.arg(), (uint32_t)Timeout);
        count.give_back();
        return (long)result;
    }, Yield::at_wait_points);
}

ZORB_API long WINAPI PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                       unsigned long* pNumMsgs, unsigned long Timeout)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruWriteMsgs", "ChannelID", ERR_INVALID_CHANNEL_ID);
        // An in-out count like the read's: the number to send goes in and the number sent comes
        // back.
        NumberArg count(pNumMsgs);
        int32_t result = WriteMsgs0404((uint32_t)ChannelID, pMsg, count.arg(), (uint32_t)Timeout);
        count.give_back();
        return (long)result;
    });
}

ZORB_API long WINAPI PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                              unsigned long* pMsgID, unsigned long TimeInterval)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruStartPeriodicMsg", "ChannelID", ERR_INVALID_CHANNEL_ID);
        // The ID is not cleared here, so the internal sees the caller's value narrowed, or null
        // when there is no pointer.
        NumberArg id(pMsgID);
        int32_t result = StartPeriodicMsg0404((uint32_t)ChannelID, pMsg, id.arg(),
                                              PeriodicIntervalArg(TimeInterval));
        id.give_back();
        return (long)result;
    });
}

ZORB_API long WINAPI PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruStopPeriodicMsg", "ChannelID", ERR_INVALID_CHANNEL_ID);
        // MsgID is checked after ChannelID, so when both are too wide the status is
        // ERR_INVALID_CHANNEL_ID.
        if (!ArgFits32(MsgID))
            return (long)RefuseWideArg("PassThruStopPeriodicMsg", "MsgID", ERR_INVALID_MSG_ID);
        return (long)StopPeriodicMsg0404((uint32_t)ChannelID, (uint32_t)MsgID);
    });
}

ZORB_API long WINAPI PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                            PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                            PASSTHRU_MSG* pFlowControlMsg,
                                            unsigned long* pFilterID)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruStartMsgFilter", "ChannelID", ERR_INVALID_CHANNEL_ID);
        NumberArg id(pFilterID);
        int32_t result = StartMsgFilter0404((uint32_t)ChannelID, (uint32_t)FilterType, pMaskMsg,
                                            pPatternMsg, pFlowControlMsg, id.arg());
        id.give_back();
        return (long)result;
    });
}

ZORB_API long WINAPI PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruStopMsgFilter", "ChannelID", ERR_INVALID_CHANNEL_ID);
        if (!ArgFits32(FilterID))
            return (long)RefuseWideArg("PassThruStopMsgFilter", "FilterID", ERR_INVALID_FILTER_ID);
        return (long)StopMsgFilter0404((uint32_t)ChannelID, (uint32_t)FilterID);
    });
}

ZORB_API long WINAPI PassThruSetProgrammingVoltage(unsigned long DeviceID,
                                                   unsigned long PinNumber,
                                                   unsigned long Voltage)
{
    return Serialised([&] {
        if (!ArgFits32(DeviceID))
            return (long)RefuseWideArg("PassThruSetProgrammingVoltage", "DeviceID", ERR_INVALID_DEVICE_ID);
        // The device check is made here because ZorbSetProgrammingVoltage takes no device ID.
        // Without an open device, or with another ID, nothing reaches the port.
        if (!DeviceIdValid((uint32_t)DeviceID, "PassThruSetProgrammingVoltage"))
            return (long)ERR_INVALID_DEVICE_ID;
        return (long)ZorbSetProgrammingVoltage((uint32_t)PinNumber, (uint32_t)Voltage);
    });
}

ZORB_API long WINAPI PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion,
                                         char* pDllVersion, char* pApiVersion)
{
    return Serialised([&] {
        if (!ArgFits32(DeviceID))
            return (long)RefuseWideArg("PassThruReadVersion", "DeviceID", ERR_INVALID_DEVICE_ID);
        return (long)ReadVersion0404((uint32_t)DeviceID, pFirmwareVersion, pDllVersion,
                                     pApiVersion);
    });
}

ZORB_API long WINAPI PassThruGetLastError(char* pErrorDescription)
{
    // No ID is taken, so there is no width or device check. The call still goes through the lock
    // like the others.
    return Serialised([&] { return (long)ZorbGetLastError(pErrorDescription); });
}

ZORB_API long WINAPI PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput,
                                   void* pOutput)
{
    return Serialised([&] {
        if (!ArgFits32(ChannelID))
            return (long)RefuseWideArg("PassThruIoctl", "ChannelID", ERR_INVALID_CHANNEL_ID);
        // Here ChannelID may be the DeviceID for the controls of the device; Ioctl0404 decides
        // which. IoctlID is checked second, so a wide ChannelID wins.
        if (!ArgFits32(IoctlID))
            return (long)RefuseWideArg("PassThruIoctl", "IoctlID", ERR_INVALID_IOCTL_ID);
        return (long)Ioctl0404((uint32_t)ChannelID, (uint32_t)IoctlID, pInput, pOutput);
    });
}
