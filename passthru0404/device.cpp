// The device-ID check and the adapted operations of the 04.04 front end.
#include "passthru0404/device.h"

#include <stdio.h>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/discovery.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "updater/read_version.h"

uint32_t OpenDeviceID = 0;

bool DeviceIdValid(uint32_t DeviceID, const char* operation)
{
    if (OpenDeviceID != 0 && DeviceID == OpenDeviceID)
        return true;
    DbgPrintf(DBG_ERROR, "%s invalid DeviceID", operation);
    return false;
}

int32_t Open0404(const char* pName, uint32_t* pDeviceID)
{
    int32_t result = ZorbOpen(pName, pDeviceID);
    if (result == STATUS_NOERROR)
        OpenDeviceID = *pDeviceID;
    else if (result == ERR_DEVICE_NOT_CONNECTED)
        OpenDeviceID = 0;   // no port is open any more
    return result;
}

int32_t Close0404(uint32_t DeviceID)
{
    if (!DeviceIdValid(DeviceID, "PassThruClose"))
        return ERR_INVALID_DEVICE_ID;
    OpenDeviceID = 0;
    return ZorbClose(DeviceID);
}

// The rate the channel's line runs at, from its setup record.
static uint32_t ChannelDataRate(uint32_t ChannelID)
{
    if (ChannelIsKLine(ChannelID))
        return ISO9141Setup.baud_rate;
    const CAN_SETUP* setup = ChannelCanSetup(ChannelID);
    return setup ? setup->baud_rate : 0;
}

int32_t Connect0404(uint32_t DeviceID, uint32_t ProtocolID, uint32_t Flags, uint32_t BaudRate,
                    uint32_t* pChannelID)
{
    if (!DeviceIdValid(DeviceID, "PassThruConnect"))
        return ERR_INVALID_DEVICE_ID;
    if (BaudRate == 0) {
        DbgPrintf(DBG_ERROR, "PassThruConnect invalid BaudRate");
        return ERR_INVALID_BAUDRATE;
    }
    int32_t result = ZorbConnect(ProtocolID, Flags, pChannelID);
    if (result != STATUS_NOERROR)
        return result;
    // Sent even when the defaults that connect wrote into the host's record
    // already name this rate: connect does not send the record, so the
    // interface may still run at a rate an earlier SET_CONFIG gave it.
    uint32_t channel = *pChannelID;
    SCONFIG rate = {DATA_RATE, BaudRate};
    SCONFIG_LIST list = {1, &rate};
    result = ZorbIoctl(channel, SET_CONFIG, &list, nullptr);
    if (result == STATUS_NOERROR && ChannelDataRate(channel) != BaudRate) {
        DbgPrintf(DBG_ERROR, "PassThruConnect invalid BaudRate");
        result = ERR_INVALID_BAUDRATE;
    }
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
    return STATUS_NOERROR;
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
