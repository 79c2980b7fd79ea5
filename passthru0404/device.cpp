// The device-ID and channel checks and the adapted device and channel
// operations of the 04.04 front end.
#include "passthru0404/device.h"

#include <stdio.h>
#include <string.h>

#include "diag/connection.h"
#include "diag/dbgmsg.h"
#include "include/j2534_0404.h"
#include "link/channel_status.h"
#include "link/discovery.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru0404/api_lock.h"
#include "passthru0404/protocol_map.h"
#include "serial/comdrvr.h"
#include "updater/read_version.h"

uint32_t OpenDeviceID = 0;
uint32_t ConnectedProtocol[CHANNEL_ID_LAST + 1] = {};
uint32_t ChannelEpoch[CHANNEL_ID_LAST + 1] = {};

namespace {

// The channel is no longer the application's: its records are cleared and
// its count moves on.
void ForgetChannel(uint32_t ChannelID)
{
    if (ChannelID > CHANNEL_ID_LAST)
        return;
    ConnectedProtocol[ChannelID] = 0;
    ChannelMsgProtocol[ChannelID] = 0;
    ++ChannelEpoch[ChannelID];
}

}  // namespace

bool DeviceIdValid(uint32_t DeviceID, const char* operation)
{
    if (OpenDeviceID != 0 && DeviceID == OpenDeviceID)
        return true;
    DbgPrintf(DBG_ERROR, "%s invalid DeviceID", operation);
    return false;
}

bool ChannelValid0404(uint32_t ChannelID, const char* operation)
{
    if (OpenDeviceID != 0 && ChannelID <= CHANNEL_ID_LAST && ConnectedProtocol[ChannelID] != 0 &&
        ChannelConnected(ChannelID))
        return true;
    DbgChannelNotConnected(ChannelID, operation);
    return false;
}

int32_t ChannelRefusal0404(uint32_t ChannelID)
{
    return OpenDeviceID != 0 && ChannelLost(ChannelID) ? ERR_DEVICE_NOT_CONNECTED : ERR_INVALID_CHANNEL_ID;
}

bool ChannelUnchanged0404(uint32_t ChannelID, uint32_t epoch)
{
    return OpenDeviceID != 0 && ChannelID <= CHANNEL_ID_LAST && ChannelConnected(ChannelID) &&
           ChannelEpoch[ChannelID] == epoch;
}

int32_t Open0404(const char* pName, uint32_t* pDeviceID)
{
    if (OpenDeviceID != 0) {
        DbgMsg(DBG_ERROR, "PassThruOpen device in use");
        return ERR_DEVICE_IN_USE;
    }
    int32_t result = ZorbOpen(pName, pDeviceID);
    if (result == STATUS_NOERROR)
        OpenDeviceID = *pDeviceID;
    return result;
}

int32_t Close0404(uint32_t DeviceID)
{
    if (!DeviceIdValid(DeviceID, "PassThruClose"))
        return ERR_INVALID_DEVICE_ID;
    OpenDeviceID = 0;
    for (uint32_t channel = 0; channel <= CHANNEL_ID_LAST; ++channel)
        ForgetChannel(channel);
    return ZorbClose(DeviceID);
}

int32_t Connect0404(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                    uint32_t* pChannelID)
{
    if (!DeviceIdValid(DeviceID, "PassThruConnect"))
        return ERR_INVALID_DEVICE_ID;
    const uint32_t channel = Channel0404(ProtocolID, Flags);
    // A missing pointer or a protocol the system lacks: its own status.
    if (pChannelID == nullptr || ChannelDeviceCode(channel) == 0)
        return ZorbConnect(ProtocolID, Flags, pChannelID);
    if (!LineRunsBaudRate(channel, BaudRate)) {
        DbgPrintf(DBG_ERROR, "PassThruConnect invalid BaudRate (%lu)", (unsigned long)BaudRate);
        *pChannelID = 0;
        return ERR_INVALID_BAUDRATE;
    }
    // Connecting empties the channel's queue, which a read of another
    // thread may be taking a message from.
    ApiLockAwaitQueue(channel);
    int32_t result = ZorbConnect(channel, Flags, pChannelID);
    if (result != STATUS_NOERROR)
        return result;
    // Sent even when the defaults that connect wrote into the host's record
    // already name this rate: connect does not send the record, so the
    // interface may still run at a rate an earlier SET_CONFIG gave it.
    SCONFIG rate = {DATA_RATE, LineRunRate(channel, BaudRate)};
    SCONFIG_LIST list = {1, &rate};
    result = ZorbIoctl(channel, SET_CONFIG, &list, nullptr);
    if (result != STATUS_NOERROR) {
        // The failure's own text stays the last error, whatever the
        // disconnect leaves there.
        char reason[DBG_TEXT_SIZE];
        snprintf(reason, sizeof reason, "%s", LastError);
        ZorbDisconnect(channel);
        snprintf(LastError, sizeof LastError, "%s", reason);
        *pChannelID = 0;
        return result;
    }
    ForgetChannel(channel);
    ConnectedProtocol[channel] = ProtocolID;
    // Messages the application sends with its own ID are the channel's.
    ChannelMsgProtocol[channel] = ProtocolID == channel ? 0 : ProtocolID;
    return STATUS_NOERROR;
}

int32_t Disconnect0404(uint32_t ChannelID)
{
    if (!ChannelValid0404(ChannelID, "PassThruDisconnect"))
        return ChannelRefusal0404(ChannelID);
    int32_t result = ZorbDisconnect(ChannelID);
    // The host lets the channel go before it tells the interface, so a
    // failed stop leaves it disconnected all the same.
    if (!ChannelConnected(ChannelID))
        ForgetChannel(ChannelID);
    return result;
}

int32_t ReadVersion0404(uint32_t DeviceID, char* pFirmwareVersion, char* pDllVersion,
                        char* pApiVersion)
{
    if (!DeviceIdValid(DeviceID, "PassThruReadVersion"))
        return ERR_INVALID_DEVICE_ID;
    // A missing API buffer is refused like the other two, after the
    // connection check, and before any traffic.
    int32_t result = ZorbReadVersionOnly(pApiVersion ? pFirmwareVersion : nullptr, pDllVersion);
    if (result != STATUS_NOERROR)
        return result;
    snprintf(pApiVersion, VERSION_TEXT_SIZE, "%s", API_0404_VERSION_TEXT);
    return STATUS_NOERROR;
}

int32_t ReadBoardRevision0404(uint32_t DeviceID, void* pOutput)
{
    if (!DeviceIdValid(DeviceID, "PassThruIoctl"))
        return ERR_INVALID_DEVICE_ID;
    // A link that failed finds the interface again and reads its revision.
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruIoctl device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruIoctl(%ld, %ld, pInput, pOutput)", (long)DeviceID,
              (long)READ_BOARD_REVISION);
    DbgMsg(DBG_CALL, "  READ_BOARD_REVISION");
    if (pOutput == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruIoctl null parameter");
        return ERR_NULL_PARAMETER;
    }
    *static_cast<unsigned long*>(pOutput) = PcbRevision;
    return STATUS_NOERROR;
}

int32_t ReadPortName0404(uint32_t DeviceID, void* pOutput)
{
    if (!DeviceIdValid(DeviceID, "PassThruIoctl"))
        return ERR_INVALID_DEVICE_ID;
    if (JmsgCheckConnection() != STATUS_NOERROR) {
        DbgMsg(DBG_ERROR, "PassThruIoctl device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    DbgPrintf(DBG_CALL, "PassThruIoctl(%ld, %ld, pInput, pOutput)", (long)DeviceID, (long)READ_PORT_NAME);
    DbgMsg(DBG_CALL, "  READ_PORT_NAME");
    SBYTE_ARRAY* bytes = static_cast<SBYTE_ARRAY*>(pOutput);
    if (bytes == nullptr || bytes->BytePtr == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruIoctl null parameter");
        return ERR_NULL_PARAMETER;
    }
    char name[(size_t)SERIAL_PATH_SIZE + COM_NAME_SIZE + 4];
    JmsgPortName(name, sizeof name);
    const size_t length = strlen(name) + 1;
    if (length > bytes->NumOfBytes) {
        DbgMsg(DBG_ERROR, "PassThruIoctl READ_PORT_NAME buffer too small");
        return ERR_EXCEEDED_LIMIT;
    }
    memcpy(bytes->BytePtr, name, length);
    bytes->NumOfBytes = (unsigned long)length;
    return STATUS_NOERROR;
}
