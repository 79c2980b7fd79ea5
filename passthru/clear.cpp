// Buffer clearing of a connected channel.
#include "passthru/clear.h"

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "passthru/channels.h"

namespace {

enum : uint32_t {
    CLEAR_SYNC_LIMIT_MS = RECEIVE_POLL_MS,   // as long as the one poll that used to follow the clear
};

bool ChannelInTable(uint32_t ChannelID)
{
    return ChannelDeviceCode(ChannelID) != 0;
}

void EmptyQueue(uint32_t ChannelID)
{
    RX_QUEUE queue;
    if (!ChannelQueue(ChannelID, &queue))
        return;
    *queue.count = 0;
    *queue.head = 0;
    *queue.tail = 0;
    *queue.overflow = 0;   // what was lost went with the rest
}

}  // namespace

int32_t ClearTxBuffer(uint32_t ChannelID)
{
    DbgMsg(DBG_CALL, "  CLEAR_TX_BUFFER");
    if (!ChannelInTable(ChannelID)) {
        DbgPrintf(DBG_ERROR, "%s", "Invalid channel ID for CLEAR_TX_BUFFER");
        return ERR_INVALID_CHANNEL_ID;
    }
    return STATUS_NOERROR;
}

int32_t ClearRxBuffer(uint32_t ChannelID)
{
    DbgMsg(DBG_CALL, "  CLEAR_RX_BUFFER");
    JmsgReceiveWithin(0);
    if (!ChannelInTable(ChannelID)) {
        DbgPrintf(DBG_ERROR, "%s", "Invalid channel ID for CLEAR_RX_BUFFER");
        return ERR_INVALID_CHANNEL_ID;
    }
    // The K-line device keeps no buffer of its own to clear.
    int32_t sent = STATUS_NOERROR;
    if (!ChannelIsKLine(ChannelID)) {
        sent = JmsgSendCmd(BusCanDeviceCode(ChannelID), JMSG_DEV_START, JMSG_OBJ_RESET, 0, nullptr,
                           JMSG_SEND_TIMEOUT);
        if (sent != STATUS_NOERROR)
            DbgPrintf(DBG_ERROR, "PassThruIoctl: JmsgSendCmd returned %ld", (long)sent);
    }
    // Frames the interface sent before it dropped its buffer are in once it
    // has answered a request written behind the clear. A port that took no
    // clear command takes no request either; its failure stays the last error.
    if (sent == STATUS_NOERROR)
        JmsgSync(CLEAR_SYNC_LIMIT_MS);
    EmptyQueue(ChannelID);
    return STATUS_NOERROR;
}
