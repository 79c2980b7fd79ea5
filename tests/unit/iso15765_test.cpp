// ISO 15765 reception: single frames, the first-frame indication and
// reassembly across calls, the consecutive-frame sequence, flow-control
// frames, extended addressing, 29-bit identifiers, echoes, LAST_SEGMENT_
// TIMESTAMP, mixed format, and the frames that cannot be placed soundly.
#include "passthru/iso15765.h"

#include <gtest/gtest.h>

#include <vector>

#include "passthru/channels.h"
#include "passthru/config.h"
#include "tests/support/sim_port.h"
#include "tests/unit/read_support.h"

namespace {

using namespace read_support;

// The device byte with the read bit set marks a frame as the interface's report of a raw
// high-speed CAN reception; the medium-speed and single-wire variants below are used for their own
// ISO 15765 channels.
const uint8_t HS_CAN = (uint8_t)((uint8_t)JMSG_DEVICE_CAN | JMSG_DEV_READ);
// This device byte marks reports from the ISO 15765 device itself; the echo test sends transmitted
// frames this way.
const uint8_t HS_ISO = (uint8_t)((uint8_t)JMSG_DEVICE_ISO15765 | JMSG_DEV_READ);
const uint8_t MS_CAN = (uint8_t)((uint8_t)JMSG_DEVICE_MSCAN | JMSG_DEV_READ);
const uint8_t SW_CAN = (uint8_t)((uint8_t)JMSG_DEVICE_SWCAN | JMSG_DEV_READ);
const uint8_t ECHO_29 = (uint8_t)((uint8_t)JMSG_FLAG_29BIT | JMSG_OBJ_TX_MSG);

// The 11-bit identifier 7E8 in two big-endian bytes; every delivered message on normal addressing
// starts with two zero bytes and then these.
const Bytes ID_7E8 = {0x07, 0xE8};
const Bytes STAMP_FIRST = {0x00, 0x00, 0x01, 0x00};   // 1000 us
const Bytes STAMP_LAST = {0x00, 0x00, 0x05, 0x00};    // 5000 us

class Iso15765 : public ReadTest {
protected:
    // Connecting with CAN_ID_BOTH accepts both 11-bit and 29-bit identifiers;
    // IdentifierFormatSelection reconnects with 29-bit only to show 11-bit frames are then
    // dropped.
    void SetUp() override
    {
        ReadTest::SetUp();
        last_segment_flag = 0;
        can_mixed_format_flag = 0;
        // The sequence numbers and assembly records are globals that the read path keeps between
        // calls, so they are cleared here; otherwise a test would start with another test's
        // reception in progress.
        memset(ConsecutivePCI, 0, sizeof ConsecutivePCI);
        memset(ISO15765FlowMsg, 0, sizeof ISO15765FlowMsg);
        Connect({CHANNEL_ISO15765, CHANNEL_MSISO15765, CHANNEL_SWISO15765}, CAN_ID_BOTH);
        // Slot 1: 7E8 on normal addressing, answered with 7E0.
        SetFilter(1, JMSG_DEVICE_ISO15765, FLOW, {0xFF, 0xFF}, ID_7E8, {0x07, 0xE0});
    }

    // Queues one device record on the channel's simulated port; the defaults describe a high-speed
    // CAN reception for the ISO15765 channel.
    static void Frame(const Bytes& data, Bytes stamp = STAMP_FIRST, uint8_t flags_type = 0,
                      uint8_t dev_op = HS_CAN, uint32_t channel = CHANNEL_ISO15765)
    {
        Push(channel, Record(dev_op, flags_type, data, stamp));
    }

    // `count` is both input and output: the limit before the call, the number delivered after it.
    // `wanted` must not exceed the four entries of `msgs`.
    int32_t Read(uint32_t wanted, uint32_t channel = CHANNEL_ISO15765)
    {
        count = wanted;
        return ReadMsgs(channel, msgs.data(), &count, 0);
    }

    std::vector<PASSTHRU_MSG> msgs = std::vector<PASSTHRU_MSG>(4);
    uint32_t count = 0;
};

// 19 bytes: 62 F1 90 and 16 bytes, in a first frame and two consecutive
// frames (the last with one padding byte).
const Bytes ANSWER = {0x62, 0xF1, 0x90, 0x57, 0x30, 0x4C, 0x30, 0x30, 0x30, 0x30,
                      0x34, 0x33, 0x4D, 0x42, 0x35, 0x34, 0x31, 0x33, 0x32};
// First frame 10 13 declares 19 bytes and carries 6; frame 21 carries bytes 6..12 and frame 22 the
// last 6 plus one pad. 6 + 7 + 6 = 19. The middle stamp differs from both ends, so the timestamp
// tests show which frame's stamp is used.
void SendAnswer()
{
    Push(CHANNEL_ISO15765, Record(HS_CAN, 0, Cat({ID_7E8, {0x10, 0x13}, Bytes(ANSWER.begin(), ANSWER.begin() + 6)}), STAMP_FIRST));
    Push(CHANNEL_ISO15765, Record(HS_CAN, 0, Cat({ID_7E8, {0x21}, Bytes(ANSWER.begin() + 6, ANSWER.begin() + 13)}), {0, 0, 3, 0}));
    Push(CHANNEL_ISO15765, Record(HS_CAN, 0, Cat({ID_7E8, {0x22}, Bytes(ANSWER.begin() + 13, ANSWER.end()), {0xAA}}), STAMP_LAST));
}

TEST_F(Iso15765, SingleFrames)
{
    // PCI 03 is a single frame of 3 bytes. A frame with fewer than 8 data bytes is still delivered
    // but flagged ISO15765_PADDING_ERROR. PCI 07 fills the frame exactly, so no pad is needed.
    struct { const char* name; Bytes frame; uint32_t rx_status; Bytes data; } cases[] = {
        {"padded", Cat({ID_7E8, {0x03, 0x41, 0x00, 0xBE, 0xAA, 0xAA, 0xAA, 0xAA}}), 0, {0, 0, 0x07, 0xE8, 0x41, 0x00, 0xBE}},
        {"short", Cat({ID_7E8, {0x03, 0x41, 0x00, 0xBE}}), ISO15765_PADDING_ERROR, {0, 0, 0x07, 0xE8, 0x41, 0x00, 0xBE}},
        {"seven bytes", Cat({ID_7E8, {0x07, 1, 2, 3, 4, 5, 6, 7}}), 0, {0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7}},
    };
    // Each case reads its own frame with Read(1), so nothing is left queued for the next case.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        Frame(c.frame);
        ASSERT_EQ(Read(1), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)CHANNEL_ISO15765);
        EXPECT_EQ(msgs[0].RxStatus, c.rx_status);
        EXPECT_EQ(DataOf(msgs[0]), c.data);
        EXPECT_EQ(msgs[0].ExtraDataIndex, msgs[0].DataSize);
        EXPECT_EQ(msgs[0].TxFlags, 0u);
        EXPECT_EQ(msgs[0].Timestamp, 1000u);
    }
}

// The indication carries only the four identifier bytes, with START_OF_MESSAGE and ExtraDataIndex
// 0. The finished message is 4 + 19 = 23 bytes.
TEST_F(Iso15765, SegmentedMessageIndicationFirst)
{
    SendAnswer();
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0, 0, 0x07, 0xE8}));
    EXPECT_EQ(msgs[0].RxStatus, (unsigned long)START_OF_MESSAGE);
    EXPECT_EQ(msgs[0].ExtraDataIndex, 0u);
    EXPECT_EQ(msgs[0].Timestamp, 1000u);
    EXPECT_EQ(DataOf(msgs[1]), Cat({{0, 0, 0x07, 0xE8}, ANSWER}));   // padding cut off
    EXPECT_EQ(msgs[1].DataSize, 23u);
    EXPECT_EQ(msgs[1].ExtraDataIndex, 23u);
    EXPECT_EQ(msgs[1].RxStatus, 0u);
    EXPECT_EQ(msgs[1].Timestamp, 1000u);   // the first frame's
    EXPECT_EQ(msgs[1].ProtocolID, (unsigned long)CHANNEL_ISO15765);
}

// With last_segment_flag set, the finished message takes the last consecutive frame's stamp (5000)
// and the indication keeps the first frame's (1000).
TEST_F(Iso15765, LastSegmentTimestamp)
{
    last_segment_flag = 1;
    SendAnswer();
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(msgs[0].Timestamp, 1000u);
    EXPECT_EQ(msgs[1].Timestamp, 5000u);
}

TEST_F(Iso15765, MessageFinishedInALaterCall)
{
    SendAnswer();
    ASSERT_EQ(Read(1), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].RxStatus, (unsigned long)START_OF_MESSAGE);
    // A limit of one returns the indication and leaves both consecutive frames queued; the next
    // call finishes the message from the kept record.
    EXPECT_EQ(QueueCount(CHANNEL_ISO15765), 2u);
    ASSERT_EQ(Read(1), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(DataOf(msgs[0]), Cat({{0, 0, 0x07, 0xE8}, ANSWER}));
}

// A consecutive frame received twice (a double reception on the bus) or
// one missing shifted the bytes behind it, and the message was delivered
// whole with wrong bytes and without its true tail. The message is
// abandoned instead, and the next one arrives intact.
TEST_F(Iso15765, OutOfSequenceFrameAbandonsTheMessage)
{
    const Bytes cf1 = Cat({ID_7E8, {0x21}, Bytes(ANSWER.begin() + 6, ANSWER.begin() + 13)});
    const Bytes cf2 = Cat({ID_7E8, {0x22}, Bytes(ANSWER.begin() + 13, ANSWER.end()), {0xAA}});
    // "repeated" sends 21 where 22 is expected; "skipped" sends 22 where 21 is expected.
    struct { const char* name; std::vector<Bytes> cfs; } cases[] = {
        {"repeated", {cf1, cf1, cf2}},
        {"skipped", {cf2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker must be replaced by the sequence-error text, so the expected text cannot be
        // left over from an earlier case.
        MarkLastError();
        Frame(Cat({ID_7E8, {0x10, 0x13}, Bytes(ANSWER.begin(), ANSWER.begin() + 6)}));
        for (const Bytes& cf : c.cfs)
            Frame(cf);
        ASSERT_EQ(Read(4), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);   // the first-frame indication only
        EXPECT_EQ(msgs[0].RxStatus, (unsigned long)START_OF_MESSAGE);
        EXPECT_STREQ(LastError, "Flow control PCI error");

        // A fresh answer read whole shows the abandoned record does not spoil the next message;
        // msgs[1] is checked because msgs[0] is its indication.
        SendAnswer();
        ASSERT_EQ(Read(4), STATUS_NOERROR);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(DataOf(msgs[1]), Cat({{0, 0, 0x07, 0xE8}, ANSWER}));
    }
}

TEST_F(Iso15765, LongMessageSequenceWrapsAfter2F)
{
    // The marker surviving the read shows that no sequence error was recorded during the wrap.
    MarkLastError();
    // 6 + 17 * 7 = 125 bytes: consecutive frames 21 .. 2F, 20, 21.
    Bytes payload(125);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = (uint8_t)i;
    Frame(Cat({ID_7E8, {0x10, 125}, Bytes(payload.begin(), payload.begin() + 6)}));
    uint8_t pci = 0x21;
    for (size_t pos = 6; pos < payload.size(); pos += 7) {
        Frame(Cat({ID_7E8, {pci}, Bytes(payload.begin() + pos, payload.begin() + pos + 7)}));
        // After 2F the sequence number wraps to 20, not to 21.
        pci = pci == 0x2F ? 0x20 : pci + 1;
    }
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(LastError, "marker");
    EXPECT_EQ(DataOf(msgs[1]), Cat({{0, 0, 0x07, 0xE8}, payload}));
    // After the last frame, 21, the next expected number is 22.
    EXPECT_EQ(ConsecutivePCI[1], 0x22);
}

TEST_F(Iso15765, FlowControlAndStrayConsecutiveFramesAreNotDelivered)
{
    // Preset to an arbitrary value so that the 21 read back afterwards shows the flow-control
    // frame reset the expected sequence.
    ConsecutivePCI[1] = 0x25;
    Frame(Cat({ID_7E8, {0x30, 0x00, 0x00}}));
    ASSERT_EQ(Read(2), ERR_BUFFER_EMPTY);
    EXPECT_EQ(ConsecutivePCI[1], 0x21);

    Frame(Cat({ID_7E8, {0x21, 1, 2, 3, 4, 5, 6, 7}}));
    // Captured before the read, so the memcmp shows a stray consecutive frame, with no first frame
    // in progress, leaves the slot's record byte for byte unchanged.
    PASSTHRU_MSG before = ISO15765FlowMsg[1];
    ASSERT_EQ(Read(2), ERR_BUFFER_EMPTY);
    EXPECT_EQ(ConsecutivePCI[1], 0x21);
    EXPECT_EQ(0, memcmp(&before, &ISO15765FlowMsg[1], sizeof before));
}

// A high nibble of 4 is none of the single, first, consecutive or flow-control types. The frame is
// dropped and the error text names the channel it arrived on.
TEST_F(Iso15765, BadPciTypeTextPerChannel)
{
    struct { uint32_t channel; uint8_t dev_op; const char* text; } cases[] = {
        {CHANNEL_ISO15765, HS_CAN, "ISO15765 Bad PCI type"},
        {CHANNEL_MSISO15765, MS_CAN, "MSISO15765 Bad PCI type"},
        {CHANNEL_SWISO15765, SW_CAN, "SWISO15765 Bad PCI type"},
    };
    for (auto c : cases) {
        MarkLastError();
        Frame(Cat({ID_7E8, {0x40, 1, 2}}), STAMP_FIRST, 0, c.dev_op, c.channel);
        EXPECT_EQ(Read(1, c.channel), ERR_BUFFER_EMPTY);
        EXPECT_STREQ(LastError, c.text);
    }
}

TEST_F(Iso15765, RecordsArePerBus)
{
    // A first frame on the medium-speed bus fills only that bus's record: ExtraDataIndex 23 is 4
    // identifier bytes plus the declared 19, and DataSize 10 is 4 plus the 6 carried bytes.
    Frame(Cat({ID_7E8, {0x10, 0x13, 1, 2, 3, 4, 5, 6}}), STAMP_FIRST, 0, MS_CAN, CHANNEL_MSISO15765);
    ASSERT_EQ(Read(1, CHANNEL_MSISO15765), STATUS_NOERROR);
    EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)CHANNEL_MSISO15765);
    EXPECT_EQ(MSISO15765FlowMsg[1].ExtraDataIndex, 23u);
    EXPECT_EQ(ISO15765FlowMsg[1].ExtraDataIndex, 0u);
    // A consecutive frame on the high-speed bus finds nothing in progress there.
    Frame(Cat({ID_7E8, {0x21, 7, 8, 9, 10, 11, 12, 13}}));
    EXPECT_EQ(Read(1), ERR_BUFFER_EMPTY);
    // Still 10, so the high-speed consecutive frame did not extend the medium-speed record.
    EXPECT_EQ(MSISO15765FlowMsg[1].DataSize, 10u);
}

// The filter's pattern length decides the header: 3 bytes mean an 11-bit identifier plus an
// extended-address byte, 4 bytes with the 29-bit flag a 29-bit identifier, and 5 bytes a 29-bit
// identifier plus an address byte. The first frames then carry 5, 6 and 5 payload bytes, and the
// consecutive frames carry the rest of the 8.
TEST_F(Iso15765, IdentifierPlacement)
{
    struct {
        const char* name;
        Bytes mask, pattern;
        uint8_t flags_type;
        Bytes first, consecutive;
        uint32_t rx_status;
        Bytes indication;
        Bytes message;
    } cases[] = {
        {"extended addressing", {0xFF, 0xFF, 0xFF}, {0x07, 0xE8, 0xF1}, 0,
         {0x07, 0xE8, 0xF1, 0x10, 0x08, 1, 2, 3, 4, 5}, {0x07, 0xE8, 0xF1, 0x21, 6, 7, 8, 0, 0, 0}, 0,
         {0, 0, 0x07, 0xE8, 0xF1}, {0, 0, 0x07, 0xE8, 0xF1, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"29-bit", {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10}, JMSG_FLAG_29BIT,
         {0x18, 0xDA, 0xF1, 0x10, 0x10, 0x08, 1, 2, 3, 4, 5, 6}, {0x18, 0xDA, 0xF1, 0x10, 0x21, 7, 8, 0, 0, 0, 0, 0},
         CAN_29BIT_ID, {0x18, 0xDA, 0xF1, 0x10}, {0x18, 0xDA, 0xF1, 0x10, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"29-bit extended", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10, 0x33}, JMSG_FLAG_29BIT,
         {0x18, 0xDA, 0xF1, 0x10, 0x33, 0x10, 0x08, 1, 2, 3, 4, 5}, {0x18, 0xDA, 0xF1, 0x10, 0x33, 0x21, 6, 7, 8, 0, 0, 0},
         CAN_29BIT_ID, {0x18, 0xDA, 0xF1, 0x10, 0x33}, {0x18, 0xDA, 0xF1, 0x10, 0x33, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces slot 1, so only that case's layout is in force.
        SetFilter(1, JMSG_DEVICE_ISO15765, FLOW, c.mask, c.pattern, {0x07, 0xE0});
        Frame(c.first, STAMP_FIRST, c.flags_type);
        Frame(c.consecutive, STAMP_FIRST, c.flags_type);
        ASSERT_EQ(Read(4), STATUS_NOERROR);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(DataOf(msgs[0]), c.indication);
        EXPECT_EQ(msgs[0].RxStatus, c.rx_status | START_OF_MESSAGE);
        EXPECT_EQ(DataOf(msgs[1]), c.message);
        EXPECT_EQ(msgs[1].RxStatus, c.rx_status);
        EXPECT_EQ(msgs[1].ExtraDataIndex, c.message.size());
    }
}

TEST_F(Iso15765, EchoesUseTheFirstFlowControlFilter)
{
    // Slot 0 is a pass filter rather than a flow-control one. The echoes from 7E0 are therefore
    // placed by slot 1, whose flow-control bytes are 07 E0.
    SetFilter(0, JMSG_DEVICE_ISO15765, PASS, {0xFF, 0xFF}, {0x07, 0x00});
    Frame({0x07, 0xE0, 0x03, 0x22, 0xF1, 0x90, 0, 0, 0, 0}, STAMP_FIRST, JMSG_OBJ_TX_MSG, HS_ISO);
    Frame({0x07, 0xE0, 0x10, 0x08, 1, 2, 3, 4, 5, 6}, STAMP_FIRST, JMSG_OBJ_TX_MSG, HS_ISO);
    Frame({0x07, 0xE0, 0x21, 7, 8, 0, 0, 0, 0, 0}, STAMP_FIRST, JMSG_OBJ_TX_MSG, HS_ISO);
    // The single frame's zero padding fills the frame, so its echo carries only TX_MSG_TYPE with
    // no padding error.
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x90}));
    EXPECT_EQ(msgs[0].RxStatus, (unsigned long)TX_MSG_TYPE);
    EXPECT_EQ(msgs[1].RxStatus, (unsigned long)(TX_MSG_TYPE | START_OF_MESSAGE));
    EXPECT_EQ(DataOf(msgs[2]), (Bytes{0, 0, 0x07, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(msgs[2].RxStatus, (unsigned long)TX_MSG_TYPE);
}

TEST_F(Iso15765, IdentifierFormatSelection)
{
    // With 29-bit identifiers only, the 11-bit frame is neither delivered nor left in the queue.
    Connect({CHANNEL_ISO15765}, CAN_29BIT_ID);
    Frame(Cat({ID_7E8, {0x02, 0x50, 0x01, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(Read(1), ERR_BUFFER_EMPTY);
    EXPECT_EQ(QueueCount(CHANNEL_ISO15765), 0u);
}

TEST_F(Iso15765, MixedFormat)
{
    SetFilter(3, JMSG_DEVICE_ISO15765, PASS, {0xFF, 0xFF}, {0x07, 0xE8});
    SetFilter(4, JMSG_DEVICE_MSISO15765, PASS, {0xFF, 0xFF}, {0x07, 0xE8});
    const Bytes frame = Cat({ID_7E8, {0x02, 0x50, 0x01, 0, 0, 0, 0, 0}});
    // With the mixed-format flag set, each frame also comes out as a raw CAN message on the bus's
    // CAN channel, after the ISO message. A limit of one leaves no room for it. Its data is two
    // zero bytes plus the 10 frame bytes, 12 in all.
    struct { uint32_t flag; uint32_t channel; uint8_t dev_op; uint32_t can_channel; uint32_t wanted; uint32_t count; } cases[] = {
        {0, CHANNEL_ISO15765, HS_CAN, CHANNEL_CAN, 4, 1},
        {1, CHANNEL_ISO15765, HS_CAN, CHANNEL_CAN, 4, 2},
        {1, CHANNEL_ISO15765, HS_CAN, CHANNEL_CAN, 1, 1},     // no room left for it
        {1, CHANNEL_MSISO15765, MS_CAN, CHANNEL_MSCAN, 4, 2},
    };
    for (auto c : cases) {
        can_mixed_format_flag = c.flag;
        Frame(frame, STAMP_FIRST, 0, c.dev_op, c.channel);
        ASSERT_EQ(Read(c.wanted, c.channel), STATUS_NOERROR);
        ASSERT_EQ(count, c.count);
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)c.channel);
        if (c.count == 2) {
            EXPECT_EQ(msgs[1].ProtocolID, (unsigned long)c.can_channel);
            EXPECT_EQ(DataOf(msgs[1]), Cat({{0, 0}, frame}));
            EXPECT_EQ(msgs[1].ExtraDataIndex, 12u);
        }
    }
}

// Frames that cannot be placed are not delivered; mixed format still sees them.
TEST_F(Iso15765, FramesThatCannotBePlaced)
{
    // In each case the frame is unusable: a first frame with no length byte, a single frame
    // declaring 7 bytes but carrying 3, or a flow-control filter too short or too long to hold an
    // identifier.
    struct { const char* name; Bytes mask, pattern; Bytes frame; } cases[] = {
        {"first frame too short for its length byte", {0xFF, 0xFF}, ID_7E8, {0x07, 0xE8, 0x10}},
        {"single frame claiming more than it carries", {0xFF, 0xFF}, ID_7E8, {0x07, 0xE8, 0x07, 1, 2, 3}},
        {"flow-control filter of one byte", {0xFF}, {0x07}, {0x07, 0x02, 0x50, 0x01, 0, 0, 0, 0, 0, 0}},
        {"flow-control filter of six bytes", {0xFF, 0xFF, 0, 0, 0, 0}, {0x07, 0xE8, 0, 0, 0, 0},
         {0x07, 0xE8, 0x02, 1, 2, 0, 0, 0, 0, 0}},
    };
    // One mask byte 07 matches the first byte of every case's frame, so the mixed-format copy is
    // always produced.
    SetFilter(3, JMSG_DEVICE_ISO15765, PASS, {0xFF}, {0x07});
    can_mixed_format_flag = 1;
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        SetFilter(1, JMSG_DEVICE_ISO15765, FLOW, c.mask, c.pattern, {0x07, 0xE0});
        Frame(c.frame);
        ASSERT_EQ(Read(4), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);   // only the mixed-format CAN frame
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)CHANNEL_CAN);
    }
}

// Both messages declare 8 bytes. The later first frame carries only 4, so positions 4..7 come
// solely from its consecutive frame and none of the earlier 0xEE bytes remain. Four messages
// result: an indication and a message for each.
TEST_F(Iso15765, ShortFirstFrameCarriedStaleBytesIntoTheMessage)
{
    // An earlier message leaves its bytes in the slot's record.
    Frame(Cat({ID_7E8, {0x10, 0x08, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}));
    Frame(Cat({ID_7E8, {0x21, 0xEE, 0xEE, 0, 0, 0, 0, 0}}));
    // A first frame of 4 payload bytes, then the rest in one consecutive frame.
    Frame(Cat({ID_7E8, {0x10, 0x08, 1, 2, 3, 4}}));
    Frame(Cat({ID_7E8, {0x21, 5, 6, 7, 8, 0, 0, 0}}));
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(DataOf(msgs[3]), (Bytes{0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(msgs[3].RxStatus, (unsigned long)ISO15765_PADDING_ERROR);
}

TEST_F(Iso15765, NewFirstFrameAbandonsAReceptionInProgress)
{
    // This frame declares 0x20 = 32 bytes. The next first frame starts over, so only two
    // indications and one 8-byte message come out.
    Frame(Cat({ID_7E8, {0x10, 0x20, 9, 9, 9, 9, 9, 9}}));
    Frame(Cat({ID_7E8, {0x10, 0x08, 1, 2, 3, 4, 5, 6}}));
    Frame(Cat({ID_7E8, {0x21, 7, 8, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(Read(4), STATUS_NOERROR);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(DataOf(msgs[2]), (Bytes{0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// A message begun before the channel is connected again is finished after it:
// connecting clears the queue, not the assembly records.
TEST_F(Iso15765, ReconnectKeepsTheAssemblyRecords)
{
    fake::attach_interface(PORT);
    Frame(Cat({ID_7E8, {0x10, 0x08, 1, 2, 3, 4, 5, 6}}));
    // The read delivers the indication and leaves six bytes in slot 1's record.
    ASSERT_EQ(Read(1), STATUS_NOERROR);
    // Clearing the channel's connected bit lets ZorbConnect take the same channel again.
    ChannelStatus &= ~(1u << CHANNEL_ISO15765);
    uint32_t channel = 0;
    ASSERT_EQ(ZorbConnect(ISO15765, CAN_ID_BOTH, &channel), STATUS_NOERROR);
    ASSERT_EQ(channel, (uint32_t)CHANNEL_ISO15765);
    SetFilter(1, JMSG_DEVICE_ISO15765, FLOW, {0xFF, 0xFF}, ID_7E8, {0x07, 0xE0});
    // This frame alone completes the message, so bytes 1..6 come from the record kept across the
    // reconnect.
    Frame(Cat({ID_7E8, {0x21, 7, 8, 0, 0, 0, 0, 0}}));
    ASSERT_EQ(Read(1), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
