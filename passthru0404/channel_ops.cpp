// The 04.04 checks in front of the system's channel operations; what passes
// them goes to the internal operation unchanged.
#include "passthru0404/channel_ops.h"

#include "diag/dbgmsg.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/filters.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "passthru/write.h"
#include "passthru0404/api_lock.h"
#include "passthru0404/device.h"
#include "passthru0404/flow_control.h"
#include "passthru0404/protocol_map.h"

namespace {

enum : uint32_t {
    KLINE_FILTER_MIN_SIZE = 1,   // J2534-1: 1 to 12 bytes on the K-line
    CAN_FILTER_MIN_SIZE = 4,     // the identifier field
};

// The message's identifier kind is the channel's: on a CAN or ISO 15765
// channel CAN_29BIT_ID in TxFlags as in the connect flags, unless the
// channel takes both kinds.
bool IdKindFits(uint32_t ChannelID, const PASSTHRU_MSG* msg)
{
    const uint32_t* flags = ChannelFlagsStore(ChannelID);
    if (msg == nullptr || flags == nullptr || ChannelIsKLine(ChannelID) || (*flags & CAN_ID_BOTH))
        return true;
    return ((msg->TxFlags & CAN_29BIT_ID) != 0) == ((*flags & CAN_29BIT_ID) != 0);
}

bool IdKindRefused(uint32_t ChannelID, const PASSTHRU_MSG* msg, const char* operation)
{
    if (IdKindFits(ChannelID, msg))
        return false;
    DbgPrintf(DBG_ERROR, "%s CAN_29BIT_ID of the message differs from the channel's", operation);
    return true;
}

bool Segmented(uint32_t ChannelID, const PASSTHRU_MSG* msg)
{
    return ChannelIsIso15765(ChannelID) && msg->DataSize > ISO15765_SF_MAX_DATA_SIZE;
}

bool FlowControlParameter(unsigned long parameter)
{
    return parameter == ISO15765_BS || parameter == ISO15765_STMIN;
}

// SET_CONFIG: the whole list in one call of the system's SET_CONFIG, with
// J1962_PINS taking the pins of a pin-selected bus (the system takes it on
// the medium-speed bus only); the list ends at the first failure, and what
// it changed goes to the interface once. Block size and separation time
// reach the filters' flow control after.
int32_t SetConfig0404(uint32_t ChannelID, SCONFIG_LIST* list)
{
    int32_t result = ZorbSetConfigPins(ChannelID, list, J1962PinsOf(ChannelID));
    if (list == nullptr || (list->NumOfParams != 0 && list->ConfigPtr == nullptr))
        return result;
    bool flow_control = false;
    for (unsigned long i = 0; i < list->NumOfParams; ++i)
        flow_control |= FlowControlParameter(list->ConfigPtr[i].Parameter);
    if (flow_control) {
        int32_t refreshed = RefreshFlowControl(ChannelID);
        if (result == STATUS_NOERROR)
            result = refreshed;
    }
    return result;
}

}  // namespace

int32_t ReadMsgs0404(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    ApiLockAwaitQueue(ChannelID);
    if (!ChannelValid0404(ChannelID, "PassThruReadMsgs"))
        return ChannelRefusal0404(ChannelID);
    const uint32_t epoch = ChannelEpoch[ChannelID];
    ApiLockReadStarts(ChannelID, epoch);
    int32_t result = ZorbReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
    ApiLockReadEnds();
    if (!ChannelUnchanged0404(ChannelID, epoch)) {
        DbgMsg(DBG_ERROR, "PassThruReadMsgs channel disconnected during the read");
        return ERR_INVALID_CHANNEL_ID;
    }
    if (pMsg != nullptr && pNumMsgs != nullptr)
        for (uint32_t i = 0; i < *pNumMsgs; ++i)
            pMsg[i].ProtocolID = ReceivedProtocol(ChannelID, ConnectedProtocol[ChannelID],
                                                  (uint32_t)pMsg[i].ProtocolID);
    return result;
}

int32_t WriteMsgs0404(uint32_t ChannelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                      uint32_t Timeout)
{
    if (!ChannelValid0404(ChannelID, "PassThruWriteMsgs"))
        return ChannelRefusal0404(ChannelID);
    if (pMsg != nullptr && pNumMsgs != nullptr) {
        for (uint32_t i = 0; i < *pNumMsgs; ++i) {
            if (IdKindRefused(ChannelID, &pMsg[i], "PassThruWriteMsgs")) {
                *pNumMsgs = 0;
                return ERR_INVALID_MSG;
            }
            if (Segmented(ChannelID, &pMsg[i]) && !FlowControlFilterFor(ChannelID, &pMsg[i])) {
                DbgMsg(DBG_ERROR, "PassThruWriteMsgs no flow control filter for the message");
                *pNumMsgs = 0;
                return ERR_NO_FLOW_CONTROL;
            }
        }
    }
    return ZorbWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

int32_t StartPeriodicMsg0404(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pMsgID,
                             uint32_t TimeInterval)
{
    if (!ChannelValid0404(ChannelID, "PassThruStartPeriodicMsg"))
        return ChannelRefusal0404(ChannelID);
    if (IdKindRefused(ChannelID, pMsg, "PassThruStartPeriodicMsg"))
        return ERR_INVALID_MSG;
    return ZorbStartPeriodicMsg(ChannelID, pMsg, pMsgID, TimeInterval);
}

int32_t StopPeriodicMsg0404(uint32_t ChannelID, uint32_t MsgID)
{
    if (!ChannelValid0404(ChannelID, "PassThruStopPeriodicMsg"))
        return ChannelRefusal0404(ChannelID);
    return ZorbStopPeriodicMsg(ChannelID, MsgID);
}

int32_t StartMsgFilter0404(uint32_t ChannelID, uint32_t FilterType, const PASSTHRU_MSG* pMaskMsg,
                           const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                           uint32_t* pFilterID)
{
    // Starting a filter empties the channel's queue.
    ApiLockAwaitQueue(ChannelID);
    if (!ChannelValid0404(ChannelID, "PassThruStartMsgFilter"))
        return ChannelRefusal0404(ChannelID);
    const char* operation = "PassThruStartMsgFilter";
    if (IdKindRefused(ChannelID, pMaskMsg, operation) ||
        IdKindRefused(ChannelID, pPatternMsg, operation) ||
        (FilterType == FLOW_CONTROL_FILTER && IdKindRefused(ChannelID, pFlowControlMsg, operation)))
        return ERR_INVALID_MSG;
    // Both K-line channels take 1 to 12 bytes, as they share the
    // interface's K-line filtering; the CAN channels their identifier field.
    return ZorbStartMsgFilterFrom(ChannelID, FilterType, pMaskMsg, pPatternMsg, pFlowControlMsg,
                                  pFilterID, ChannelIsKLine(ChannelID) ? KLINE_FILTER_MIN_SIZE
                                                                       : CAN_FILTER_MIN_SIZE);
}

int32_t StopMsgFilter0404(uint32_t ChannelID, uint32_t FilterID)
{
    ApiLockAwaitQueue(ChannelID);
    if (!ChannelValid0404(ChannelID, "PassThruStopMsgFilter"))
        return ChannelRefusal0404(ChannelID);
    return ZorbStopMsgFilter(ChannelID, FilterID);
}

int32_t Ioctl0404(uint32_t ChannelID, uint32_t IoctlID, void* pInput, void* pOutput)
{
    if (IoctlID == READ_BOARD_REVISION)
        return ReadBoardRevision0404(ChannelID, pOutput);
    if (IoctlID == READ_PORT_NAME)
        return ReadPortName0404(ChannelID, pOutput);
    if (IsDeviceLevelControl(IoctlID)) {
        if (!DeviceIdValid(ChannelID, "PassThruIoctl"))
            return ERR_INVALID_DEVICE_ID;
        return ZorbIoctl(ChannelID, IoctlID, pInput, pOutput);
    }
    // Clearing the buffer or the filters, an initialisation that reads the
    // K-line: any control but a reading of the configuration may change
    // what the channel's queue holds.
    if (IoctlID != GET_CONFIG)
        ApiLockAwaitQueue(ChannelID);
    if (!ChannelValid0404(ChannelID, "PassThruIoctl"))
        return ChannelRefusal0404(ChannelID);
    if (IoctlID == SET_CONFIG)
        return SetConfig0404(ChannelID, (SCONFIG_LIST*)pInput);
    return ZorbIoctl(ChannelID, IoctlID, pInput, pOutput);
}
