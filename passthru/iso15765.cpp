// ISO 15765 reception.
//
// Owns the assembly records (one per bus and filter slot) and ConsecutivePCI
// (one per slot). A queued frame is governed by the flow-control filter that
// matches it (an echo of an own transmission by the first flow-control
// filter); the filter's length is the identifier length of its frames (2 or
// 4, one more with an address byte). One handler per frame type: single
// frame, first frame, consecutive frame, flow control. The records live
// across calls, so a message begun in one read is finished in a later one.
// The interface itself answers first frames with flow control; nothing is
// sent from here.
//
// Frames that cannot be placed soundly are not delivered: a governing filter
// whose length is outside 2..5, a first frame without room for its two
// control bytes, a single frame claiming more bytes than it carries. Mixed
// format still looks at such frames. A consecutive frame out of sequence
// abandons the message it belongs to: nothing of it is delivered beyond the
// first-frame indication.
#include "passthru/iso15765.h"

#include <string.h>

#include "diag/dbgmsg.h"
#include "passthru/channels.h"
#include "passthru/config.h"

PASSTHRU_MSG ISO15765FlowMsg[FILTER_SLOTS];
PASSTHRU_MSG MSISO15765FlowMsg[FILTER_SLOTS];
PASSTHRU_MSG SWISO15765FlowMsg[FILTER_SLOTS];
uint8_t ConsecutivePCI[FILTER_SLOTS];

namespace {

enum : uint32_t { FLAG_ON = 1 };

struct Iso15765Channel {
    uint32_t channel;
    PASSTHRU_MSG* records;
    uint32_t can_channel;       // the CAN channel of the same bus, for mixed format
    const char* bad_pci_text;
};

const Iso15765Channel iso_channels[] = {
    {CHANNEL_ISO15765, ISO15765FlowMsg, CHANNEL_CAN, "ISO15765 Bad PCI type"},
    {CHANNEL_MSISO15765, MSISO15765FlowMsg, CHANNEL_MSCAN, "MSISO15765 Bad PCI type"},
    {CHANNEL_SWISO15765, SWISO15765FlowMsg, CHANNEL_SWCAN, "SWISO15765 Bad PCI type"},
};

// A frame through its filter slot, with what the slot tells about it.
struct FRAME_VIEW {
    const JMSG* frame;
    uint32_t ChannelID;
    uint32_t slot;
    uint32_t id_length;     // identifier bytes (and address byte) in frame->data
    uint32_t header;        // identifier field of Data: 4, or 5 with an address byte
    uint32_t rx_status;     // identifier kind and padding error
    bool echo;
    uint8_t pci;            // frame->data[id_length]
};

bool IsExtended(uint32_t id_length)
{
    return (id_length & 1u) != 0;
}

// Data[0..1] = 0, then the identifier ending at Data[3] (the address byte,
// if any, lands in Data[4]).
void PlaceIdentifier(const FRAME_VIEW& v, uint8_t* Data)
{
    Data[0] = 0;
    Data[1] = 0;
    uint32_t at = v.id_length <= ISO15765_ID_LENGTH_MIN + 1 ? 2 : 0;
    memcpy(&Data[at], v.frame->data, v.id_length);
}

// Copies the message-describing fields and the first `bytes` of Data.
void CopyMessage(PASSTHRU_MSG* to, const PASSTHRU_MSG* from, uint32_t bytes)
{
    to->ProtocolID = from->ProtocolID;
    to->RxStatus = from->RxStatus;
    to->TxFlags = from->TxFlags;
    to->Timestamp = from->Timestamp;
    to->DataSize = from->DataSize;
    to->ExtraDataIndex = from->ExtraDataIndex;
    memcpy(to->Data, from->Data, bytes);
}

void OnSingleFrame(const FRAME_VIEW& v, READ_RESULTS* r)
{
    uint32_t carried = v.frame->size - v.id_length - 1;
    uint32_t length = v.pci & PCI_LENGTH_MASK;
    if (length > carried)
        return;   // its length would cover bytes the frame did not bring
    PASSTHRU_MSG* msg = &r->msgs[r->count];
    msg->ProtocolID = v.ChannelID;
    msg->RxStatus = v.rx_status | (v.echo ? TX_MSG_TYPE : 0);
    PlaceIdentifier(v, msg->Data);
    memcpy(&msg->Data[v.header], &v.frame->data[v.id_length + 1], carried);
    msg->DataSize = length + v.header;
    msg->TxFlags = 0;
    msg->Timestamp = ReceivedTimestamp(v.frame);
    msg->ExtraDataIndex = msg->DataSize;
    CompleteMessage(r);
}

// Starts a new reception in the slot's record (abandoning one in progress)
// and delivers the first-frame indication: the identifier alone, with
// START_OF_MESSAGE.
void OnFirstFrame(const FRAME_VIEW& v, PASSTHRU_MSG* F, READ_RESULTS* r)
{
    if (v.frame->size < v.id_length + 2)
        return;   // no room for the length byte
    uint32_t carried = v.frame->size - v.id_length - 2;
    uint32_t length = ((uint32_t)(v.pci & PCI_LENGTH_MASK) << 8) | v.frame->data[v.id_length + 1];
    ConsecutivePCI[v.slot] = PCI_SEQUENCE_FIRST;
    F->ProtocolID = v.ChannelID;
    F->RxStatus = v.rx_status | (v.echo ? TX_MSG_TYPE : 0);
    PlaceIdentifier(v, F->Data);
    memcpy(&F->Data[v.header], &v.frame->data[v.id_length + 2], carried);
    F->TxFlags = 0;
    // Counts only the bytes this frame brought, so a short first frame
    // leaves no stale bytes of an earlier message inside the new one.
    F->DataSize = v.header + carried;
    F->ExtraDataIndex = length + v.header;

    PASSTHRU_MSG* msg = &r->msgs[r->count];
    CopyMessage(msg, F, v.header);
    msg->DataSize = v.header;
    msg->ExtraDataIndex = 0;
    msg->RxStatus |= START_OF_MESSAGE;
    msg->TxFlags = 0;
    msg->Timestamp = ReceivedTimestamp(v.frame);
    F->Timestamp = msg->Timestamp;
    CompleteMessage(r);
}

void OnConsecutiveFrame(const FRAME_VIEW& v, PASSTHRU_MSG* F, READ_RESULTS* r)
{
    if (F->DataSize >= F->ExtraDataIndex)
        return;   // no reception in progress through this slot
    if (ConsecutivePCI[v.slot] != v.pci) {
        // A repeated or missing frame: its bytes would shift the rest and a
        // message with wrong bytes would be delivered whole. The reception
        // is abandoned, as the receiver of ISO 15765-2 does; the next first
        // frame starts afresh.
        DbgMsg(DBG_ERROR, "Flow control PCI error");
        F->DataSize = 0;
        F->ExtraDataIndex = 0;
        ConsecutivePCI[v.slot] = PCI_SEQUENCE_FIRST;
        return;
    }
    ConsecutivePCI[v.slot] =
        ConsecutivePCI[v.slot] >= PCI_SEQUENCE_LAST ? PCI_CONSECUTIVE_FRAME : ConsecutivePCI[v.slot] + 1;

    uint32_t carried = v.frame->size - v.id_length - 1;
    // ExtraDataIndex is at most 0xFFF + 5, so a frame's bytes always fit;
    // the bound keeps that true whatever a record holds.
    if (carried > PASSTHRU_DATA_SIZE - F->DataSize)
        carried = PASSTHRU_DATA_SIZE - F->DataSize;
    memcpy(&F->Data[F->DataSize], &v.frame->data[v.id_length + 1], carried);
    F->DataSize += carried;
    F->RxStatus |= v.rx_status & ISO15765_PADDING_ERROR;
    if (F->DataSize < F->ExtraDataIndex)
        return;

    PASSTHRU_MSG* msg = &r->msgs[r->count];
    CopyMessage(msg, F, F->ExtraDataIndex);
    msg->DataSize = F->ExtraDataIndex;   // the last frame's padding is cut off
    msg->ExtraDataIndex = msg->DataSize;
    if (last_segment_flag == FLAG_ON)
        msg->Timestamp = ReceivedTimestamp(v.frame);
    CompleteMessage(r);
}

// Steps 4 to 10 for a frame whose slot and identifier length are known.
void Reassemble(const FRAME_VIEW& v, PASSTHRU_MSG* records, const char* bad_pci_text,
                READ_RESULTS* r)
{
    PASSTHRU_MSG* F = &records[v.slot];
    switch (v.pci & PCI_TYPE_MASK) {
    case PCI_SINGLE_FRAME: OnSingleFrame(v, r); break;
    case PCI_FIRST_FRAME: OnFirstFrame(v, F, r); break;
    case PCI_CONSECUTIVE_FRAME: OnConsecutiveFrame(v, F, r); break;
    case PCI_FLOW_CONTROL: ConsecutivePCI[v.slot] = PCI_SEQUENCE_FIRST; break;
    default: DbgMsg(DBG_ERROR, bad_pci_text); break;
    }
}

}  // namespace

void Iso15765ReceiveFrame(uint32_t ChannelID, const JMSG* frame, READ_RESULTS* r)
{
    const Iso15765Channel* ch = nullptr;
    for (const Iso15765Channel& c : iso_channels)
        if (c.channel == ChannelID)
            ch = &c;
    uint32_t* flags = ChannelFlagsStore(ChannelID);
    if (ch == nullptr || flags == nullptr || !FrameIdTaken(frame, *flags))
        return;

    bool echo = jmsg_object(frame->flags_type) == JMSG_OBJ_TX_MSG;
    int32_t slot = echo ? GetFirstISOFlowFilterIndex() : GetISOFlowFilterIndex(frame);
    if (slot >= 0) {
        uint32_t id_length = jmsg_filter_mask_msg[slot].size;
        if (id_length >= ISO15765_ID_LENGTH_MIN && id_length <= ISO15765_ID_LENGTH_MAX &&
            frame->size > id_length) {
            bool ext29 = (frame->flags_type & JMSG_FLAG_29BIT) != 0;
            uint32_t full = ext29 ? ISO15765_FULL_FRAME_29BIT : ISO15765_FULL_FRAME_11BIT;
            FRAME_VIEW v;
            v.frame = frame;
            v.ChannelID = ChannelID;
            v.slot = (uint32_t)slot;
            v.id_length = id_length;
            v.header = IsExtended(id_length) ? ISO15765_HEADER_EXT : ISO15765_HEADER;
            v.rx_status = (ext29 ? CAN_29BIT_ID : 0) | (frame->size != full ? ISO15765_PADDING_ERROR : 0);
            v.echo = echo;
            v.pci = frame->data[id_length];
            Reassemble(v, ch->records, ch->bad_pci_text, r);
        }
    }

    // Mixed format: a pass-filtered frame is also a plain CAN frame.
    if (r->count < r->wanted && can_mixed_format_flag == FLAG_ON && GetISOPassFilterIndex(frame) >= 0) {
        ConvertCanFrame(frame, ch->can_channel, &r->msgs[r->count]);
        CompleteMessage(r);
    }
}
