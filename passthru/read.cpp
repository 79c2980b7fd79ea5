// Reading vehicle messages.
//
// PassThruReadMsgs takes the channel's receive queue apart into the caller's
// array: CAN frames one to one, K-line pieces joined, filtered and checksum
// checked, ISO 15765 frames through the reassembly step (passthru/iso15765).
// Between passes it polls the link once, for no longer than the call has
// left; the poll returns soon after bytes came, and sleeps in the port read
// on an idle line, so the loop neither spins nor waits on a clock. Nothing is allocated: messages are
// built in place in the caller's slots.
//
// A queue overflow is reported once, by the first call that finds the
// queue's flag set: it returns ERR_BUFFER_OVERFLOW with what it read (none,
// perhaps), without waiting further, and clears the flag.
#include "passthru/read.h"

#include <stdint.h>
#include <string.h>

#include "diag/dbgmsg.h"
#include "link/channel_status.h"
#include "link/discovery.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "link/wait_point.h"
#include "passthru/channels.h"
#include "passthru/iso15765.h"
#include "platform/win32.h"

uint8_t TimestampMsec = 0;
uint8_t ISO9141Keyword1 = 0;
uint8_t ISO9141Keyword2 = 0;
uint8_t ISO9141Address = 0;

namespace {

enum : uint8_t { TIMESTAMP_MSEC_ON = 1 };

enum : uint32_t {
    TIMESTAMP_STEP_NUM = 500,     // one step of the interface's low byte is 500/115 us
    TIMESTAMP_STEP_DEN = 115,
    US_PER_MS = 1000,
    UINT32_LIMIT = 0xFFFFFFFFu,
    DEAD_PORT_PAUSE_MS = 10,      // after a poll whose read failed
};

// State of one call that lives across the passes.
struct READ_CALL {
    uint32_t ChannelID;
    RX_QUEUE queue;
    READ_RESULTS results;
    bool overflow_seen;       // the queue's overflow flag was found set
    bool kline_discarding;    // the rest of an over-long K-line message is dropped
};

uint32_t SaturatingAdd(uint32_t a, uint32_t b)
{
    return a > UINT32_LIMIT - b ? UINT32_LIMIT : a + b;
}

// A K-line message passes when no K-line filter is set or one of them
// matches. A byte the message lacks matches only where the filter does not
// care about it (mask and pattern 0): the filter's bytes beyond the message
// are never compared with stale slot contents.
bool KLineFilterPasses(const PASSTHRU_MSG* msg)
{
    bool pass = true;
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot) {
        const JMSG& mask = jmsg_filter_mask_msg[slot];
        const JMSG& pattern = jmsg_filter_pattern_msg[slot];
        if (mask.size == 0 || jmsg_device(mask.dev_op) != JMSG_DEVICE_ISO9141)
            continue;
        pass = false;
        uint32_t length = mask.size < JMSG_DATA_SIZE ? (uint32_t)mask.size : (uint32_t)JMSG_DATA_SIZE;
        bool match = true;
        for (uint32_t b = 0; b < length && match; ++b) {
            if (b < msg->DataSize)
                match = (msg->Data[b] & mask.data[b]) == pattern.data[b];
            else
                match = mask.data[b] == 0 && pattern.data[b] == 0;
        }
        if (match)
            return true;
    }
    return pass;
}

// The last piece is in: filter, then take the checksum byte off (it stays in
// Data at ExtraDataIndex). A message filtered out or failing the checksum
// leaves its slot empty for the next one.
void FinishKLineMessage(READ_RESULTS* r)
{
    PASSTHRU_MSG* msg = &r->msgs[r->count];
    if (KLineFilterPasses(msg)) {
        if (msg->DataSize != 0 && ISO9141NoChecksum == 0) {
            msg->DataSize -= 1;
            uint8_t sum = 0;
            for (uint32_t i = 0; i < msg->DataSize; ++i)
                sum = (uint8_t)(sum + msg->Data[i]);
            if (sum != msg->Data[msg->DataSize]) {
                DbgMsg(DBG_ERROR, "ISO9141/14230 Bad RX checksum");
                msg->DataSize = 0;
            }
        }
        msg->ExtraDataIndex = msg->DataSize;
        if (msg->DataSize != 0)
            CompleteMessage(r);
    }
    if (r->count < r->wanted)
        r->msgs[r->count].DataSize = 0;
}

// One queued K-line record: an initialisation report, a hidden message, or a
// piece of a vehicle message (12 bytes: more follow; fewer: the last).
void ConvertKLinePiece(READ_CALL* call, const JMSG* rec)
{
    uint8_t flags = jmsg_flags(rec->flags_type);
    if (flags & JMSG_FLAG_INIT_RESULT) {
        ISO9141Keyword1 = rec->data[0];
        ISO9141Keyword2 = rec->data[1];
        ISO9141Address = rec->data[2];
        return;
    }
    if (flags & JMSG_FLAG_HIDDEN)
        return;

    PASSTHRU_MSG* msg = &call->results.msgs[call->results.count];
    bool last_piece = rec->size != KLINE_PIECE_SIZE;
    // A message longer than Data is dropped whole, up to its last piece.
    if (call->kline_discarding || msg->DataSize + rec->size > PASSTHRU_DATA_SIZE) {
        call->kline_discarding = !last_piece;
        msg->DataSize = 0;
        return;
    }
    msg->ProtocolID = call->ChannelID;
    msg->RxStatus = jmsg_object(rec->flags_type) == JMSG_OBJ_TX_MSG ? TX_MSG_TYPE : 0;
    memcpy(&msg->Data[msg->DataSize], rec->data, rec->size);
    msg->DataSize += rec->size;
    msg->TxFlags = 0;
    msg->Timestamp = ReceivedTimestamp(rec);
    if (last_piece)
        FinishKLineMessage(&call->results);
}

void ConvertCanRecord(READ_CALL* call, const JMSG* rec)
{
    if (!FrameIdTaken(rec, *call->queue.flags))
        return;
    ConvertCanFrame(rec, call->ChannelID, &call->results.msgs[call->results.count]);
    CompleteMessage(&call->results);
}

// Empties the queue into the caller's slots, up to the wanted count. A
// record claiming more data than a record holds is dropped unread.
// Returns ERR_BUFFER_OVERFLOW when the queue's overflow flag is set.
int32_t DrainQueue(READ_CALL* call)
{
    int32_t status = STATUS_NOERROR;
    if (*call->queue.overflow) {
        call->overflow_seen = true;
        status = ERR_BUFFER_OVERFLOW;
    }
    const RX_QUEUE& q = call->queue;
    while (*q.count != 0 && call->results.count < call->results.wanted) {
        const JMSG* rec = &q.buffer[*q.tail];
        if (rec->size <= JMSG_DATA_SIZE) {
            if (ChannelIsKLine(call->ChannelID))
                ConvertKLinePiece(call, rec);
            else if (ChannelIsCan(call->ChannelID))
                ConvertCanRecord(call, rec);
            else
                Iso15765ReceiveFrame(call->ChannelID, rec, &call->results);
        }
        *q.count -= 1;
        *q.tail = *q.tail + 1 == q.size ? 0 : *q.tail + 1;
    }
    return status;
}

}  // namespace

uint32_t ReceivedTimestamp(const JMSG* frame)
{
    const uint8_t* t = frame->timestamp;
    if (TimestampMsec == TIMESTAMP_MSEC_ON)
        return ((uint32_t)t[0] << 16) | ((uint32_t)t[1] << 8) | t[2];
    uint32_t ticks = jmsg_get_be32(t);
    return (ticks >> 8) * US_PER_MS + ((ticks & 0xFF) * TIMESTAMP_STEP_NUM) / TIMESTAMP_STEP_DEN;
}

bool FrameIdTaken(const JMSG* frame, uint32_t connect_flags)
{
    if (connect_flags & CAN_ID_BOTH)
        return true;
    bool ext29 = (frame->flags_type & JMSG_FLAG_29BIT) != 0;
    return (connect_flags & CAN_29BIT_ID) ? ext29 : !ext29;
}

void ConvertCanFrame(const JMSG* frame, uint32_t ProtocolID, PASSTHRU_MSG* msg)
{
    msg->ProtocolID = ProtocolID;
    if (frame->flags_type & JMSG_FLAG_29BIT) {
        msg->RxStatus = CAN_29BIT_ID;
        memcpy(msg->Data, frame->data, frame->size);
        msg->DataSize = frame->size;
    } else {
        msg->RxStatus = 0;
        msg->Data[0] = 0;
        msg->Data[1] = 0;
        memcpy(&msg->Data[2], frame->data, frame->size);
        msg->DataSize = frame->size + 2u;
    }
    msg->TxFlags = 0;
    msg->Timestamp = ReceivedTimestamp(frame);
    if (jmsg_object(frame->flags_type) == JMSG_OBJ_TX_MSG)
        msg->RxStatus |= TX_MSG_TYPE;
    if (frame->flags_type & JMSG_FLAG_BUS_ERROR) {
        msg->RxStatus |= RX_STATUS_BUS_ERROR;
        memset(msg->Data, BUS_ERROR_ID_BYTE, CAN_ID_BYTES);
    }
    msg->ExtraDataIndex = msg->DataSize;
}

void CompleteMessage(READ_RESULTS* results)
{
    results->count += 1;
    if (results->count < results->wanted)
        results->msgs[results->count].DataSize = 0;
}

int32_t ZorbReadMsgsUntil(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout,
                          bool (*until)())
{
    if (JmsgCheckConnection() != 0) {
        DbgMsg(DBG_ERROR, "PassThruReadMsgs device not connected");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (!ChannelConnected(ChannelID)) {
        DbgChannelNotConnected(ChannelID, "PassThruReadMsgs");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    if (pMsg == nullptr || pNumMsgs == nullptr) {
        DbgMsg(DBG_ERROR, "PassThruReadMsgs null parameter");
        return ERR_NULL_PARAMETER;
    }
    uint32_t wanted = *pNumMsgs;
    DbgPrintf(DBG_READ, "PassThruReadMsgs(%ld, pMsg, %ld, %ld)", (long)ChannelID, (long)wanted,
              (long)Timeout);

    READ_CALL call = {};
    call.ChannelID = ChannelID;
    call.results.msgs = pMsg;
    call.results.wanted = wanted;
    bool has_queue = ChannelQueue(ChannelID, &call.queue);
    uint32_t StartTime = GetTickCount();
    int32_t Status = STATUS_NOERROR;
    bool fReceiveMsgs = false;
    // A wanted count of 0 leaves the caller's array alone.
    if (wanted != 0)
        pMsg[0].DataSize = 0;

    bool first_pass = true;
    while (call.results.count < wanted && Status == STATUS_NOERROR) {
        // A K-line message begun in the caller's slot, or one being dropped,
        // holds the queue: its next pieces must reach this call.
        if (!first_pass && !WaitPoint(pMsg[call.results.count].DataSize != 0 || call.kline_discarding))
            break;
        first_pass = false;
        if (!has_queue) {
            *pNumMsgs = 0;
            DbgMsg(DBG_ERROR, "PassThruReadMsgs invalid channel ID");
            return ERR_INVALID_CHANNEL_ID;
        }
        Status = DrainQueue(&call);
        // The wanted count is in: no further poll.
        if (call.results.count >= wanted || (until != nullptr && until()))
            break;
        // An overflow noticed with messages read is reported as such, not
        // turned into a time-out that would hide it.
        uint32_t limit = Timeout;
        if (Status == STATUS_NOERROR) {
            uint32_t ElapsedTime = GetTickCount() - StartTime;
            // A K-line message begun in the slot gets longer for its last piece.
            if (pMsg[call.results.count].DataSize != 0)
                limit = SaturatingAdd(Timeout, KLINE_TIMEOUT_GRACE_MS);
            // Timeout 0 reads what the queue and the port hold: one poll.
            if (ElapsedTime > limit || (limit == 0 && fReceiveMsgs))
                Status = ERR_TIMEOUT;
        }
        if (Status == STATUS_NOERROR || (call.results.count == 0 && !fReceiveMsgs)) {
            // The poll waits no longer than the call has left: with Timeout 0,
            // or once the time is up, it takes what the port holds at once.
            uint32_t wait = Status == STATUS_NOERROR && limit != 0 ? JmsgWaitLeft(StartTime, limit) : 0;
            // A read that fails at once (a port gone) is not spun on until the
            // time-out; a working port's read waits out its own time-out.
            if (JmsgReceiveWithin(wait) != STATUS_NOERROR)
                Sleep(DEAD_PORT_PAUSE_MS);
            Status = STATUS_NOERROR;
            fReceiveMsgs = true;
        }
    }

    uint32_t RxMsgs = call.results.count;
    if (RxMsgs != 0)
        DbgPrintf(DBG_CALL, "PassThruReadMsgs(%ld, pMsg, %ld, %ld) returned %ld msgs", (long)ChannelID,
                  (long)wanted, (long)Timeout, (long)RxMsgs);
    if (RxMsgs == 0)
        Status = ERR_BUFFER_EMPTY;
    if (Timeout == 0 && Status == ERR_TIMEOUT)
        Status = STATUS_NOERROR;
    // The loss is told once, by this call, even when the queue held nothing
    // after it: a later read waits its time-out as usual.
    if (call.overflow_seen) {
        Status = ERR_BUFFER_OVERFLOW;
        *call.queue.overflow = 0;
    }
    *pNumMsgs = RxMsgs;
    return Status;
}

int32_t ZorbReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t Timeout)
{
    return ZorbReadMsgsUntil(ChannelID, pMsg, pNumMsgs, Timeout, nullptr);
}
