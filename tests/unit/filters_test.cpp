// Starting and stopping message filters: the three device messages (11 and
// 29-bit identifiers, padding, extended addressing, the flow-control frame
// from the bus's record), slot order and the filter limit, the length rules,
// the refusals, the receive queue cleared through PassThruIoctl, and the
// table changed only after the write.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "link/filter_table.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/filters.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Wire;

// Application messages are large; tests keep them on the heap.
std::unique_ptr<PASSTHRU_MSG> Msg(uint32_t protocol, const Bytes& data, uint32_t tx_flags = 0)
{
    // fixture::message builds the record and it is copied into a new heap object; the caller owns
    // it through the unique_ptr and passes get() to the start call.
    return std::make_unique<PASSTHRU_MSG>(fixture::message(protocol, data, tx_flags));
}

// Only the first size bytes are copied, so bytes past size that an earlier filter left in the
// record never enter a comparison.
Bytes Data(const JMSG& m)
{
    return Bytes(m.data, m.data + m.size);
}

using fixture::kChannels;

// Each test starts with every channel in kChannels connected by ConnectAll, after the session's
// own setup; loops below call SetUp() again so each case starts from this same state.
class Filters : public fixture::PassThruSession {
protected:
    void SetUp() override
    {
        PassThruSession::SetUp();
        ConnectAll();
    }

    // id is seeded with 0xABCD before each call, so a refused start, which leaves id alone, can be
    // told from one that wrote a filter ID; 0xABCD is the 43981 that appears in the trace.
    int32_t Start(uint32_t channel, uint32_t type, const PASSTHRU_MSG* mask,
                  const PASSTHRU_MSG* pattern, const PASSTHRU_MSG* flow = nullptr)
    {
        id = 0xABCD;
        return ZorbStartMsgFilter(channel, type, mask, pattern, flow, &id);
    }

    // A plain 11-bit pass filter of four bytes.
    int32_t StartPass(uint32_t channel)
    {
        // The two leading zero bytes are the high bytes of an 11-bit identifier; on an 11-bit
        // filter they are dropped, so the device is sent 07 FF and 07 E8.
        auto mask = Msg(channel, {0, 0, 0x07, 0xFF});
        auto pattern = Msg(channel, {0, 0, 0x07, 0xE8});
        return Start(channel, PASS_FILTER, mask.get(), pattern.get());
    }

    // A slot counts as used only when its mask size is nonzero; its type is not looked at, so a
    // stopped slot that still holds a type counts as free.
    static int SlotsInUse()
    {
        int n = 0;
        for (const JMSG& m : jmsg_filter_mask_msg)
            n += m.size != 0;
        return n;
    }

    // The filter ID from the last Start; it is also the slot index into the jmsg_filter_* arrays,
    // which is why tests read jmsg_filter_mask_msg[id].
    uint32_t id = 0;
};

// The write that carries a slot's three messages: the one after the clear command.
Bytes FilterWrite(const std::vector<Bytes>& writes)
{
    // Returns an empty Bytes when nothing was written, so a refused start compares against an
    // empty value instead of reading past the vector's end.
    return writes.empty() ? Bytes() : writes.back();
}

// The CAN channel's slots fill from 15 downward, so the first pass filter on channel 5 gets ID 15;
// the start first clears the channel's receive queue through a CLEAR_RX_BUFFER ioctl, which writes
// a reset and a version request before the filter write.
TEST_F(Filters, PassFilterOnCanTakesTheTopSlotAndDropsTheIdentifiersHighBytes)
{
    auto mask = Msg(5, {0x00, 0x00, 0x07, 0xFF});
    auto pattern = Msg(5, {0x00, 0x00, 0x07, 0xE8});
    // Count and head are set to 9 so that a cleared queue shows; only the count is checked
    // afterwards, going from 9 to 0.
    CANBufferCount = CANHeadIndex = 9;
    ASSERT_EQ(Start(5, PASS_FILTER, mask.get(), pattern.get()), STATUS_NOERROR);
    EXPECT_EQ(id, 15u);
    // Mask, pattern and flow go as objects 0x01, 0x02 and 0x03 of slot 15 in one write, and a pass
    // filter still sends the flow object, empty.
    EXPECT_EQ(Writes(), std::vector<Bytes>({
                            Wire(0, 0x10, JMSG_OBJ_RESET),   // the receive queue's clear
                            Wire(0, 0xF2, JMSG_OBJ_VERSION), // and the request whose answer ends it
                            fixture::Cat({Wire(15, 0x13, 0x01, {0x07, 0xFF}),
                                    Wire(15, 0x13, 0x02, {0x07, 0xE8}),
                                    Wire(15, 0x13, 0x03)}),
                        }));
    EXPECT_EQ(CANBufferCount, 0u);
    EXPECT_EQ(jmsg_filter_type[15], (uint32_t)PASS_FILTER);
    EXPECT_EQ(Data(jmsg_filter_mask_msg[15]), Bytes({0x07, 0xFF}));
    EXPECT_EQ(Data(jmsg_filter_pattern_msg[15]), Bytes({0x07, 0xE8}));
    // The flow entry of a pass filter is stored with size 0 but keeps the device code and object 3
    // it was written with.
    EXPECT_EQ(jmsg_filter_flow_msg[15].size, 0);
    EXPECT_EQ(jmsg_filter_flow_msg[15].dev_op, 0x13);
    EXPECT_EQ(jmsg_filter_flow_msg[15].flags_type, 0x03);
    EXPECT_EQ(SlotsInUse(), 1);
    // The pointers are printed as decimal integers, and the last argument is the value id held on
    // entry, not the ID handed out.
    EXPECT_EQ(Traces(), std::vector<std::string>({
                            "A PassThruStartMsgFilter(5, 1, pMask(" +
                                std::to_string((long long)(intptr_t)mask.get()) + "), pPattern(" +
                                std::to_string((long long)(intptr_t)pattern.get()) +
                                "), pFlow(0), 43981)",
                            "A PassThruIoctl(5, 8, pInput, pOutput)",
                            "A   CLEAR_RX_BUFFER",
                        }));
    // The interface holds what the table holds.
    EXPECT_EQ(dev->channel(JMSG_DEVICE_CAN)->filters[15].pattern.data, Bytes({0x07, 0xE8}));

    // A received frame with data 07 E8 finds slot 15, so the stored two-byte mask and pattern are
    // what the lookup compares.
    JMSG frame = {};
    frame.dev_op = 0x12;
    frame.size = 4;
    frame.data[0] = 0x07;
    frame.data[1] = 0xE8;
    EXPECT_EQ(GetPassFilterIndex(&frame), 15);
}

// Each case builds the flow-control frame the device is sent: the flow message's identifier bytes,
// then 0x30, the block size and the separation time from the channel's CAN_SETUP, with padding
// filling eight bytes after the identifier; separation time 20 goes out as 0x14.
TEST_F(Filters, FlowControlFrameFromTheBusRecord)
{
    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t tx_flags;
        Bytes mask, pattern, flow;
        uint8_t block_size, separation_time;
        // flag is 0x10 in the 29-bit cases and is ORed into each object number; with it set the
        // identifier keeps all four bytes.
        uint8_t dev_op, flag;
        Bytes mask_sent, flow_sent;
    } const cases[] = {
        {"11-bit", 6, 0, {0, 0, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8}, {0, 0, 0x07, 0xE0}, 0, 0,
         0x23, 0x00, {0xFF, 0xFF}, {0x07, 0xE0, 0x30, 0x00, 0x00}},
        {"11-bit padded", 6, ISO15765_FRAME_PAD, {0, 0, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8},
         {0, 0, 0x07, 0xE0}, 0, 0, 0x23, 0x00, {0xFF, 0xFF},
         {0x07, 0xE0, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"29-bit", 12, CAN_29BIT_ID, {0x1F, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10},
         {0x18, 0xDA, 0x10, 0xF1}, 8, 20, 0x43, 0x10, {0x1F, 0xFF, 0xFF, 0xFF},
         {0x18, 0xDA, 0x10, 0xF1, 0x30, 0x08, 0x14}},
        {"29-bit padded", 14, CAN_29BIT_ID | ISO15765_FRAME_PAD, {0x1F, 0xFF, 0xFF, 0xFF},
         {0x18, 0xDA, 0xF1, 0x10}, {0x18, 0xDA, 0x10, 0xF1}, 2, 5, 0x83, 0x10,
         {0x1F, 0xFF, 0xFF, 0xFF},
         {0x18, 0xDA, 0x10, 0xF1, 0x30, 0x02, 0x05, 0, 0, 0, 0, 0}},
        {"11-bit extended address", 6, 0, {0, 0, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8, 0xF1},
         {0, 0, 0x07, 0xE0, 0x10}, 4, 1, 0x23, 0x00, {0xFF, 0xFF, 0xFF},
         {0x07, 0xE0, 0x10, 0x30, 0x04, 0x01}},
        {"29-bit extended address padded", 12, CAN_29BIT_ID | ISO15765_FRAME_PAD,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10, 0xAA},
         {0x18, 0xDA, 0x10, 0xF1, 0xBB}, 0, 0x7F, 0x43, 0x10, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x18, 0xDA, 0x10, 0xF1, 0xBB, 0x30, 0x00, 0x7F, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Re-running SetUp empties the table, so slot 0 is free for every case.
        SetUp();
        // The block size and separation time are set on the channel's own setup record, which the
        // start reads when it builds the flow frame.
        CAN_SETUP* setup = ChannelCanSetup(c.channel);
        setup->iso15765_block_size = c.block_size;
        setup->iso15765_separation_time = c.separation_time;
        auto mask = Msg(c.channel, c.mask, c.tx_flags);
        auto pattern = Msg(c.channel, c.pattern, c.tx_flags);
        auto flow = Msg(c.channel, c.flow, c.tx_flags);
        ASSERT_EQ(Start(c.channel, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), flow.get()),
                  STATUS_NOERROR)
            << c.what;
        // Flow-control filters go on ISO 15765 channels, which take slots from 0 upward.
        EXPECT_EQ(id, 0u) << c.what;
        // Without the 29-bit flag the two high identifier bytes are dropped: 00 00 07 E8 is sent
        // as 07 E8.
        Bytes pattern_sent(c.pattern.begin() + (c.flag ? 0 : 2), c.pattern.end());
        EXPECT_EQ(FilterWrite(Writes()),
                  fixture::Cat({Wire(0, c.dev_op, (uint8_t)(0x01 | c.flag), c.mask_sent),
                          Wire(0, c.dev_op, (uint8_t)(0x02 | c.flag), pattern_sent),
                          Wire(0, c.dev_op, (uint8_t)(0x03 | c.flag), c.flow_sent)}))
            << c.what;
        EXPECT_EQ(Data(jmsg_filter_flow_msg[0]), c.flow_sent) << c.what;

        // A filter keeps the values it was started with.
        setup->iso15765_block_size = 0x33;
        EXPECT_EQ(Data(jmsg_filter_flow_msg[0]), c.flow_sent) << c.what;
    }
}

// Channels 5, 3, 11 and 13 take the highest free slot and channels 6, 4, 12 and 14 the lowest, so
// sixteen starts meet in the middle, with the last one landing on 7.
TEST_F(Filters, CanFiltersFillFromTheTopIsoFiltersFromTheBottomUntilTheLimit)
{
    struct Step {
        uint32_t channel;
        uint32_t id;
    } const steps[] = {
        {5, 15}, {6, 0}, {3, 14}, {4, 1}, {11, 13}, {12, 2}, {13, 12}, {14, 3},
        {14, 4}, {5, 11}, {6, 5}, {3, 10}, {3, 9}, {3, 8}, {4, 6}, {4, 7},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(StartPass(s.channel), STATUS_NOERROR) << s.channel;
        EXPECT_EQ(id, s.id) << s.channel;
    }
    EXPECT_EQ(SlotsInUse(), 16);
    for (uint32_t ch : kChannels) {
        Mark();
        // With all sixteen slots used, each connected channel is refused before anything is
        // written.
        EXPECT_EQ(StartPass(ch), ERR_EXCEEDED_LIMIT) << ch;
        EXPECT_EQ(LastErrorText(), "PassThruStartMsgFilter exceeded filter limit");
        EXPECT_TRUE(Writes().empty());
    }
    // A freed slot is taken again in the channel's order.
    ASSERT_EQ(ZorbStopMsgFilter(3, 9), STATUS_NOERROR);
    ASSERT_EQ(StartPass(12), STATUS_NOERROR);
    EXPECT_EQ(id, 9u);
}

// Mask and pattern must be the same length and at least a per-channel minimum: four on ISO 14230
// and CAN, one on ISO 9141; an 11-bit filter of fourteen bytes loses its two high identifier bytes
// and stores twelve, while a 29-bit one of twelve keeps all twelve.
TEST_F(Filters, LengthRules)
{
    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t tx_flags;
        size_t mask_size, pattern_size;
        int32_t status;
        const char* text;   // null: accepted
        // The mask size expected in the table; unused when the case is refused.
        uint8_t size_sent;
    } const cases[] = {
        {"ISO 9141 takes three bytes", 3, 0, 3, 3, STATUS_NOERROR, nullptr, 3},
        {"ISO 9141 takes one byte", 3, 0, 1, 1, STATUS_NOERROR, nullptr, 1},
        {"ISO 9141 takes twelve bytes", 3, 0, 12, 12, STATUS_NOERROR, nullptr, 12},
        {"ISO 14230 needs four", 4, 0, 3, 3, ERR_INVALID_MSG,
         "PassThruStartMsgFilter mask and pattern less than the minimum data size (4)", 0},
        {"CAN needs four", 5, 0, 2, 2, ERR_INVALID_MSG,
         "PassThruStartMsgFilter mask and pattern less than the minimum data size (4)", 0},
        {"lengths differ", 6, 0, 4, 5, ERR_INVALID_MSG,
         "PassThruStartMsgFilter mask and pattern not same length", 0},
        {"11-bit of fourteen bytes fills a device message", 5, 0, 14, 14, STATUS_NOERROR, nullptr,
         12},
        {"29-bit of twelve bytes fills a device message", 13, CAN_29BIT_ID, 12, 12, STATUS_NOERROR,
         nullptr, 12},
    };
    for (const Case& c : cases) {
        SetUp();
        // Only the sizes matter here, so the mask is all 0xFF and the pattern all 0x11.
        Bytes mask_bytes(c.mask_size, 0xFF), pattern_bytes(c.pattern_size, 0x11);
        auto mask = Msg(c.channel, mask_bytes, c.tx_flags);
        auto pattern = Msg(c.channel, pattern_bytes, c.tx_flags);
        EXPECT_EQ(Start(c.channel, PASS_FILTER, mask.get(), pattern.get()), c.status) << c.what;
        if (c.text) {
            EXPECT_EQ(LastErrorText(), c.text) << c.what;
            EXPECT_TRUE(Writes().empty()) << c.what;
            EXPECT_EQ(SlotsInUse(), 0) << c.what;
        } else {
            // id is the slot index, so this reads the entry that was just written.
            EXPECT_EQ(jmsg_filter_mask_msg[id].size, c.size_sent) << c.what;
        }
    }
}

// A device message holds twelve data bytes; each case here exceeds that, so it is refused before
// any write, with no slot taken and id unchanged.
TEST_F(Filters, FilterLongerThanADeviceMessageIsRefused)
{
    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t type;
        uint32_t tx_flags;
        size_t size;
    } const cases[] = {
        {"29-bit mask of 16 bytes", 5, PASS_FILTER, CAN_29BIT_ID, 16},
        {"29-bit mask of 13 bytes", 6, BLOCK_FILTER, CAN_29BIT_ID, 13},
        {"11-bit mask of 15 bytes", 11, PASS_FILTER, 0, 15},
        {"K-line mask of 13 bytes", 3, PASS_FILTER, 0, 13},
        {"K-line mask of 4129 bytes", 4, PASS_FILTER, 0, 4129},
        {"29-bit flow message of 10 bytes", 6, FLOW_CONTROL_FILTER, CAN_29BIT_ID, 10},
        {"29-bit padded flow message of 10 bytes", 12, FLOW_CONTROL_FILTER,
         CAN_29BIT_ID | ISO15765_FRAME_PAD, 10},
        {"11-bit padded flow message of 11 bytes", 14, FLOW_CONTROL_FILTER, ISO15765_FRAME_PAD, 11},
    };
    for (const Case& c : cases) {
        SetUp();
        // Only up to sixteen bytes are filled; DataSize is then set to the case's size, up to
        // 4129, so the refusal follows from the declared size.
        Bytes bytes(c.size < 16 ? c.size : 16, 0x5A);
        auto mask = Msg(c.channel, bytes, c.tx_flags);
        auto pattern = Msg(c.channel, bytes, c.tx_flags);
        auto flow = Msg(c.channel, bytes, c.tx_flags);
        mask->DataSize = pattern->DataSize = flow->DataSize = c.size;
        EXPECT_EQ(Start(c.channel, c.type, mask.get(), pattern.get(), flow.get()), ERR_INVALID_MSG)
            << c.what;
        EXPECT_TRUE(Writes().empty()) << c.what;
        EXPECT_EQ(SlotsInUse(), 0) << c.what;
        EXPECT_EQ(id, 0xABCDu) << c.what;
    }
    // The largest flow message that still makes one frame.
    Bytes nine(9, 0x01);
    auto mask = Msg(6, nine, CAN_29BIT_ID | ISO15765_FRAME_PAD);
    // One nine-byte record serves as mask, pattern and flow; nine bytes plus 0x30 and two zero
    // setup bytes make twelve, the whole record, so padding adds nothing.
    ASSERT_EQ(Start(6, FLOW_CONTROL_FILTER, mask.get(), mask.get(), mask.get()), STATUS_NOERROR);
    EXPECT_EQ(Data(jmsg_filter_flow_msg[0]),
              Bytes({1, 1, 1, 1, 1, 1, 1, 1, 1, 0x30, 0x00, 0x00}));
}

TEST_F(Filters, EmptyFilterOnIso9141IsRefused)
{
    auto empty = Msg(3, {});
    // ISO 9141's minimum is one byte, so an empty mask is refused and the text names that minimum.
    EXPECT_EQ(Start(3, PASS_FILTER, empty.get(), empty.get()), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(),
              "PassThruStartMsgFilter mask and pattern less than the minimum data size (1)");
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(SlotsInUse(), 0);
}

TEST_F(Filters, Refusals)
{
    auto mask = Msg(6, {0, 0, 0xFF, 0xFF});
    auto pattern = Msg(6, {0, 0, 0x07, 0xE8});
    // Three bytes against a four-byte mask; the flow message must match the mask's length too.
    auto short_flow = Msg(6, {0, 0, 0x07});
    struct Case {
        const char* what;
        uint32_t channel, type;
        const PASSTHRU_MSG *mask, *pattern, *flow;
        bool null_id;
        int32_t status;
        const char* text;
    } const cases[] = {
        {"not connected", 7, PASS_FILTER, mask.get(), pattern.get(), nullptr, false,
         ERR_DEVICE_NOT_CONNECTED, "PassThruStartMsgFilter invalid ChannelID"},
        {"channel beyond the mask", 40, PASS_FILTER, mask.get(), pattern.get(), nullptr, false,
         ERR_DEVICE_NOT_CONNECTED, "PassThruStartMsgFilter invalid ChannelID"},
        {"no mask", 6, PASS_FILTER, nullptr, pattern.get(), nullptr, false, ERR_NULL_PARAMETER,
         "PassThruStartMsgFilter null parameter"},
        {"no pattern", 6, PASS_FILTER, mask.get(), nullptr, nullptr, false, ERR_NULL_PARAMETER,
         "PassThruStartMsgFilter null parameter"},
        {"no ID", 6, PASS_FILTER, mask.get(), pattern.get(), nullptr, true, ERR_NULL_PARAMETER,
         "PassThruStartMsgFilter null parameter"},
        {"flow control on CAN", 5, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), pattern.get(),
         false, ERR_INVALID_CHANNEL_ID,
         "PassThruStartMsgFilter flow control filter on non-ISO15765 channel"},
        {"flow control on the K-line", 4, FLOW_CONTROL_FILTER, mask.get(), pattern.get(),
         pattern.get(), false, ERR_INVALID_CHANNEL_ID,
         "PassThruStartMsgFilter flow control filter on non-ISO15765 channel"},
        {"no flow message", 6, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), nullptr, false,
         ERR_NULL_PARAMETER, "PassThruStartMsgFilter null flow control message pointer"},
        {"flow message of another length", 12, FLOW_CONTROL_FILTER, mask.get(), pattern.get(),
         short_flow.get(), false, ERR_INVALID_MSG,
         "PassThruStartMsgFilter mask and flow control not same length"},
        {"channel outside the table", 1, PASS_FILTER, mask.get(), pattern.get(), nullptr, false,
         ERR_INVALID_CHANNEL_ID, "PassThruStartMsgFilter invalid channel ID"},
    };
    for (const Case& c : cases) {
        SetUp();
        // Channel 1 is connected so its case gets past the connection check and is refused as a
        // channel with no entry in the table.
        Connect(1);
        uint32_t out = 0x55;
        // out starts at 0x55, or a null pointer is passed in the no-ID case.
        EXPECT_EQ(ZorbStartMsgFilter(c.channel, c.type, c.mask, c.pattern, c.flow,
                                     c.null_id ? nullptr : &out),
                  c.status)
            << c.what;
        EXPECT_EQ(LastErrorText(), c.text) << c.what;
        EXPECT_TRUE(Writes().empty()) << c.what;
        EXPECT_EQ(SlotsInUse(), 0) << c.what;
        // A refused start never writes the filter ID.
        EXPECT_EQ(out, 0x55u) << c.what;
    }
}

// A mask made for protocol 5 on channel 11 is reported as an E trace, yet the filter starts in
// channel 11's top slot, and the stored device code, 0x33, differs from the 0x13 that channel 5
// uses.
TEST_F(Filters, ProtocolMismatchIsReportedAndTheFilterStarted)
{
    auto mask = Msg(5, {0, 0, 0x07, 0xFF});
    auto pattern = Msg(11, {0, 0, 0x07, 0xE8});
    ASSERT_EQ(Start(11, PASS_FILTER, mask.get(), pattern.get()), STATUS_NOERROR);
    EXPECT_EQ(id, 15u);
    EXPECT_EQ(Traces("E"), std::vector<std::string>({"E PassThruStartMsgFilter mask filter protocol mismatch"}));
    EXPECT_EQ(jmsg_filter_mask_msg[15].dev_op, 0x33);
}

TEST_F(Filters, BlockAndUnknownTypesAreSentAndRecordedButNeverReported)
{
    auto mask = Msg(5, {0, 0, 0x07, 0xFF});
    auto pattern = Msg(5, {0, 0, 0x07, 0xE8});
    auto flow = Msg(5, {0, 0, 0x07, 0xE0});
    ASSERT_EQ(Start(5, BLOCK_FILTER, mask.get(), pattern.get(), flow.get()), STATUS_NOERROR);
    // The flow message passed with a block filter is not sent, so the flow entry stays empty.
    EXPECT_EQ(Data(jmsg_filter_flow_msg[15]), Bytes());   // a flow message is not sent
    // Type 9 is no known filter type, yet it takes the next top slot, 14, and is stored as given;
    // the pass lookup returns neither slot.
    ASSERT_EQ(Start(5, 9, mask.get(), pattern.get()), STATUS_NOERROR);
    EXPECT_EQ(id, 14u);
    EXPECT_EQ(jmsg_filter_type[14], 9u);
    JMSG frame = {};
    frame.dev_op = 0x12;
    frame.size = 2;
    frame.data[0] = 0x07;
    frame.data[1] = 0xE8;
    EXPECT_EQ(GetPassFilterIndex(&frame), -1);
}

// Each caller record is compared byte for byte with a snapshot copied before two starts that share
// mask and pattern, so the starts work only on copies of them.
TEST_F(Filters, ClearingTheMessagesNeverTouchesTheCallersRecords)
{
    auto mask = Msg(6, {0, 0, 0xFF, 0xFF});
    auto pattern = Msg(6, {0, 0, 0x07, 0xE8});
    auto flow = Msg(6, {0, 0, 0x07, 0xE0}, ISO15765_FRAME_PAD);
    auto mask_copy = Msg(0, {});
    auto pattern_copy = Msg(0, {});
    auto flow_copy = Msg(0, {});
    *mask_copy = *mask;
    *pattern_copy = *pattern;
    *flow_copy = *flow;
    ASSERT_EQ(Start(6, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), flow.get()), STATUS_NOERROR);
    ASSERT_EQ(Start(6, PASS_FILTER, mask.get(), pattern.get(), nullptr), STATUS_NOERROR);
    EXPECT_EQ(memcmp(mask.get(), mask_copy.get(), sizeof *mask), 0);
    EXPECT_EQ(memcmp(pattern.get(), pattern_copy.get(), sizeof *pattern), 0);
    EXPECT_EQ(memcmp(flow.get(), flow_copy.get(), sizeof *flow), 0);
}

TEST_F(Filters, FailedWriteLeavesTheTableButTheQueueIsEmptied)
{
    ASSERT_EQ(StartPass(12), STATUS_NOERROR);
    MSISO15765BufferCount = 4;
    JMSG before = jmsg_filter_mask_msg[0];
    // With fail_write set on the port, the second start fails after the queue count of 4 was
    // cleared, and the table keeps only the first filter.
    fake::fail_write(fixture::kPort, {1, true});
    EXPECT_EQ(StartPass(12), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "PassThruStartMsgFilter failed");
    EXPECT_EQ(SlotsInUse(), 1);
    // The stop fails too, and neither failed call changes slot 0's mask or type.
    EXPECT_EQ(ZorbStopMsgFilter(12, 0), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "PassThruStopMsgFilter failed");
    EXPECT_EQ(memcmp(&before, &jmsg_filter_mask_msg[0], sizeof before), 0);
    EXPECT_EQ(jmsg_filter_type[0], (uint32_t)PASS_FILTER);
    EXPECT_EQ(MSISO15765BufferCount, 0u);
}

TEST_F(Filters, StopWritesThreeEmptyMessagesAndFreesTheSlot)
{
    ASSERT_EQ(StartPass(6), STATUS_NOERROR);
    ASSERT_EQ(StartPass(13), STATUS_NOERROR);
    Mark();
    ISO15765BufferCount = 3;
    // The stop sends the same clear sequence as a start, then all three of slot 0's messages
    // empty, and resets the slot's type to 0 and the interface's copy.
    ASSERT_EQ(ZorbStopMsgFilter(6, 0), STATUS_NOERROR);
    EXPECT_EQ(Writes(), std::vector<Bytes>({
                            Wire(0, 0x10, JMSG_OBJ_RESET),
                            Wire(0, 0xF2, JMSG_OBJ_VERSION),
                            fixture::Cat({Wire(0, 0x23, 0x01), Wire(0, 0x23, 0x02), Wire(0, 0x23, 0x03)}),
                        }));
    EXPECT_EQ(ISO15765BufferCount, 0u);
    EXPECT_EQ(Traces(), std::vector<std::string>({"A PassThruStopMsgFilter(6, 0)",
                                                  "A PassThruIoctl(6, 8, pInput, pOutput)",
                                                  "A   CLEAR_RX_BUFFER"}));
    EXPECT_EQ(jmsg_filter_type[0], 0u);
    EXPECT_EQ(SlotsInUse(), 1);
    EXPECT_TRUE(dev->channel(JMSG_DEVICE_ISO15765)->filters[0].mask.data.empty());

    // The other filter's messages go to its own channel's device.
    Mark();
    // Slot 15's empty messages carry channel 13's device code, 0x73, not the 0x23 that channel 6's
    // stop used.
    EXPECT_EQ(ZorbStopMsgFilter(13, 15), STATUS_NOERROR);
    EXPECT_EQ(FilterWrite(Writes()),
              fixture::Cat({Wire(15, 0x73, 0x01), Wire(15, 0x73, 0x02), Wire(15, 0x73, 0x03)}));
    EXPECT_EQ(SlotsInUse(), 0);
}

// A stop named any slot 0..15 on any connected channel: it stopped another
// channel's filter, which then heard nothing, or a slot never handed out.
TEST_F(Filters, StopOfAFilterNotInUseByTheChannelsDeviceIsRefusedAndSendsNothing)
{
    ASSERT_EQ(StartPass(6), STATUS_NOERROR);    // slot 0, ISO 15765 device
    ASSERT_EQ(StartPass(13), STATUS_NOERROR);   // slot 15, single-wire CAN device
    ASSERT_EQ(StartPass(4), STATUS_NOERROR);    // slot 1, K-line device
    struct Case {
        const char* what;
        uint32_t channel, filter;
    } const cases[] = {
        {"another bus's filter", 5, 15},
        {"the same bus's CAN channel", 5, 0},
        {"the same protocol on another bus", 12, 0},
        {"a free slot", 6, 7},
        {"a free slot on the K-line", 3, 2},
        {"a K-line filter from CAN", 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each channel's queue count is set to 2 to show that a refused stop leaves the queue
        // alone, and is put back to 0 after the case.
        RX_QUEUE queue;
        ASSERT_TRUE(ChannelQueue(c.channel, &queue));
        *queue.count = 2;
        const JMSG before = jmsg_filter_mask_msg[c.filter];
        Mark();
        EXPECT_EQ(ZorbStopMsgFilter(c.channel, c.filter), ERR_INVALID_FILTER_ID);
        EXPECT_EQ(LastErrorText(), "PassThruStopMsgFilter filter ID not in use on the channel");
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(*queue.count, 2u);
        EXPECT_EQ(memcmp(&before, &jmsg_filter_mask_msg[c.filter], sizeof before), 0);
        *queue.count = 0;
    }
    EXPECT_EQ(SlotsInUse(), 3);
    // The interface's copies of the filters that were named by refused stops are still set.
    EXPECT_FALSE(dev->channel(JMSG_DEVICE_ISO15765)->filters[0].mask.data.empty());
    EXPECT_FALSE(dev->channel(JMSG_DEVICE_SWCAN)->filters[15].mask.data.empty());

    // The K-line channels share one device, so either stops the other's filter.
    EXPECT_EQ(ZorbStopMsgFilter(3, 1), STATUS_NOERROR);
    EXPECT_EQ(SlotsInUse(), 2);
}

TEST_F(Filters, StopRefusals)
{
    struct Case {
        uint32_t channel, filter;
        int32_t status;
        const char* text;
    } const cases[] = {
        {7, 0, ERR_DEVICE_NOT_CONNECTED, "PassThruStopMsgFilter invalid ChannelID"},
        {5, 16, ERR_INVALID_FILTER_ID, "PassThruStopMsgFilter invalid filter ID"},
        {5, 0xFFFFFFFF, ERR_INVALID_FILTER_ID, "PassThruStopMsgFilter invalid filter ID"},
        {2, 3, ERR_INVALID_CHANNEL_ID, "PassThruStopMsgFilter invalid channel ID"},
    };
    // Channel 2 is connected only after the start, so its stop reaches the check that refuses a
    // channel with no table entry; IDs 16 and 0xFFFFFFFF fall outside the sixteen slots.
    ASSERT_EQ(StartPass(5), STATUS_NOERROR);
    Connect(2);
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(ZorbStopMsgFilter(c.channel, c.filter), c.status) << c.text;
        EXPECT_EQ(LastErrorText(), c.text);
        EXPECT_TRUE(Writes().empty()) << c.text;
    }
    EXPECT_EQ(SlotsInUse(), 1);
}

TEST_F(Filters, PointersInTheTraceKeepTheirFullWidth)
{
    // The trace shows each pointer as the whole integer, also where a long is
    // narrower than a pointer.
    auto mask = Msg(6, {0, 0, 0xFF, 0xFF});
    id = 7;
    // id 7 appears as the trace's last argument, the value it held on entry.
    ASSERT_EQ(ZorbStartMsgFilter(6, PASS_FILTER, mask.get(), mask.get(), mask.get(), &id),
              STATUS_NOERROR);
    std::string p = std::to_string((long long)(intptr_t)mask.get());
    EXPECT_EQ(Traces("A").front(), "A PassThruStartMsgFilter(6, 1, pMask(" + p + "), pPattern(" +
                                       p + "), pFlow(" + p + "), 7)");
}

TEST_F(Filters, ConnectAndDisconnectStopTheFiltersOfTheChannelsDevice)
{
    // ChannelStatus holds one bit per channel; zeroing it lets the connects below start from no
    // channel at all.
    ChannelStatus = 0;
    uint32_t channel = 0;
    ASSERT_EQ(ZorbConnect(CAN, 0, &channel), STATUS_NOERROR);
    ASSERT_EQ(ZorbConnect(ISO15765, 0, &channel), STATUS_NOERROR);
    ASSERT_EQ(StartPass(5), STATUS_NOERROR);
    ASSERT_EQ(StartPass(6), STATUS_NOERROR);
    ASSERT_EQ(StartPass(6), STATUS_NOERROR);
    Mark();
    // Disconnecting channel 6 stops only its device's slots, 0 and 1, each traced as its own stop
    // call in slot order, and leaves channel 5's slot 15.
    ASSERT_EQ(ZorbDisconnect(6), STATUS_NOERROR);
    EXPECT_EQ(SlotsInUse(), 1);
    EXPECT_NE(jmsg_filter_mask_msg[15].size, 0);
    std::vector<std::string> stops;
    // Only the stop calls are taken from the A traces, matched by prefix.
    for (const std::string& t : Traces("A"))
        if (t.rfind("A PassThruStopMsgFilter", 0) == 0)
            stops.push_back(t);
    EXPECT_EQ(stops, std::vector<std::string>({"A PassThruStopMsgFilter(6, 0)",
                                               "A PassThruStopMsgFilter(6, 1)"}));
    EXPECT_TRUE(dev->channel(JMSG_DEVICE_ISO15765)->filters[1].mask.data.empty());

    // A channel the interface stopped keeps its filters until it is connected again.
    ASSERT_EQ(ZorbConnect(ISO15765, 0, &channel), STATUS_NOERROR);
    ASSERT_EQ(StartPass(6), STATUS_NOERROR);
    // Clearing bit 6 marks channel 6 as stopped without a disconnect, so its filter is still in
    // the table.
    ChannelStatus &= ~(1u << 6);
    // The reconnect stops the filter left from before, bringing the count from two back to one,
    // channel 5's.
    ASSERT_EQ(ZorbConnect(ISO15765, 0, &channel), STATUS_NOERROR);
    EXPECT_EQ(SlotsInUse(), 1);

    // The K-line channels share a device: disconnecting one stops both's filters.
    ASSERT_EQ(ZorbConnect(ISO9141, 0, &channel), STATUS_NOERROR);
    ASSERT_EQ(ZorbConnect(ISO14230, 0, &channel), STATUS_NOERROR);
    ASSERT_EQ(StartPass(3), STATUS_NOERROR);
    ASSERT_EQ(StartPass(4), STATUS_NOERROR);
    EXPECT_EQ(SlotsInUse(), 3);
    // Disconnecting channel 3 frees both K-line slots, taking the count from three to one, while
    // channel 4 stays connected.
    ASSERT_EQ(ZorbDisconnect(3), STATUS_NOERROR);
    EXPECT_EQ(SlotsInUse(), 1);
    EXPECT_TRUE(ChannelConnected(4));
}

TEST(FiltersWithoutInterface, DeviceNotConnected)
{
    fake::reset();
    // This test has no fixture, so fake::reset clears the fake port and ResetState the tables, and
    // no interface is open.
    fixture::ResetState();
    auto mask = Msg(5, {0, 0, 0xFF, 0xFF});
    uint32_t id = 0;
    char text[DBG_TEXT_SIZE];
    EXPECT_EQ(ZorbStartMsgFilter(5, PASS_FILTER, mask.get(), mask.get(), nullptr, &id),
              ERR_DEVICE_NOT_CONNECTED);
    // The error text is read back into a buffer of DBG_TEXT_SIZE, once after the start and once
    // after the stop.
    ZorbGetLastError(text);
    EXPECT_STREQ(text, "PassThruStartMsgFilter device not connected");
    EXPECT_EQ(ZorbStopMsgFilter(5, 0), ERR_DEVICE_NOT_CONNECTED);
    ZorbGetLastError(text);
    EXPECT_STREQ(text, "PassThruStopMsgFilter device not connected");
}

}  // namespace
