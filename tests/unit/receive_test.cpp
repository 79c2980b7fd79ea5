// The receive path: cutting the byte stream into messages across reads,
// sorting each by operation and device code into the queues, the response
// slot and the reply stores, stop and overflow reports, and the once-only
// overflow texts of full queues.
#include "link/receive.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/channel_status.h"
#include "link/filter_table.h"
#include "serial/comdrvr.h"
#include "link/transmit.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum : unsigned { PORT = 4 };
using fixture::BLOCK;
using fixture::Cat;
using fixture::FLOW;
using fixture::PASS;
using fixture::SetFilter;

// One message as the interface puts it on the wire.
Bytes Wire(uint8_t dev_op, uint8_t flags_type, const Bytes& data, uint8_t id = 0,
           Bytes timestamp = {0x00, 0x01, 0x02, 0x03})
{
    // Eight header bytes (id, data length, dev_op, flags_type, four stamp bytes) come before the
    // data. The default stamp ends in 0x03, which the routing table checks.
    Bytes out = {id, (uint8_t)data.size(), dev_op, flags_type};
    out.insert(out.end(), timestamp.begin(), timestamp.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Mask and pattern that pass only identifier 7E8 in the first two data bytes.
const Bytes ID_MASK = {0xFF, 0xFF};
const Bytes ID_7E8 = {0x07, 0xE8};

// The queue globals by name, for tables of cases.
struct QueueView {
    const char* name;
    JMSG* buffer;
    uint32_t* count;
    uint32_t* head;
    uint32_t* overflow;
    uint32_t capacity;
};

// The macro pastes the prefix into the global names: CAN gives CANBuffer, CANBufferCount,
// CANHeadIndex and CANOverflow, with "CAN" as the name.
#define QUEUE_VIEW(P, N) {#P, P##Buffer, &P##BufferCount, &P##HeadIndex, &P##Overflow, N}
// FilledQueues lists names in this order, so the expected lists in the tables put ISO15765 before
// CAN.
const QueueView queues[] = {
    QUEUE_VIEW(ISO15765, RX_QUEUE_SIZE),   QUEUE_VIEW(CAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(MSISO15765, RX_QUEUE_SIZE), QUEUE_VIEW(MSCAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(SWISO15765, RX_QUEUE_SIZE), QUEUE_VIEW(SWCAN, RX_QUEUE_SIZE),
    QUEUE_VIEW(ISO9141, ISO9141_QUEUE_SIZE),
};
#undef QUEUE_VIEW

// An unknown name fails the test, yet still returns the first queue so the caller holds a usable
// reference.
const QueueView& Queue(const std::string& name)
{
    for (const QueueView& q : queues)
        if (name == q.name)
            return q;
    ADD_FAILURE() << "no queue " << name;
    return queues[0];
}

// Names of the queues that hold at least one record.
std::vector<std::string> FilledQueues()
{
    std::vector<std::string> names;
    for (const QueueView& q : queues)
        if (*q.count != 0)
            names.push_back(q.name);
    return names;
}

class Receive : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        support::ResetSystemGlobals();
        fake::add_port(PORT);
        ASSERT_EQ(com_open(&hCommPort, PORT, CABLE_BAUD, 8, 1, 0), 0);
        CommPortNum = PORT;
    }

    // Feeds the bytes and reads until every one has been taken in.
    void Deliver(const Bytes& bytes)
    {
        fake::feed(PORT, bytes);
        // Gives one receive call per COM_BUF_SIZE bytes plus three spare, and each call must
        // return 0.
        for (size_t i = 0; i < bytes.size() / COM_BUF_SIZE + 3; ++i)
            ASSERT_EQ(JmsgReceiveMsgs(), 0);
    }

    static void MarkLastError() { strcpy(LastError, "marker"); }
};

TEST_F(Receive, TwoMessagesAndPartOfThirdKeepTheTail)
{
    // third is 13 bytes long. Cutting all but 5 of them leaves the first read ending inside
    // third's header, and those 5 bytes wait in com_buf.
    Bytes third = Wire(0x92, 0x00, {0x48, 0x6B, 0x10, 0x41, 0x00});
    Bytes stream = Cat({Wire(0x92, 0x00, {0x01}), Wire(0x92, 0x00, {0x02, 0x03}), third});
    fake::feed(PORT, Bytes(stream.begin(), stream.end() - (third.size() - 5)));
    ASSERT_EQ(JmsgReceiveMsgs(), 0);
    EXPECT_EQ(ISO9141BufferCount, 2u);
    ASSERT_EQ(com_buf_len, 5u);
    EXPECT_TRUE(std::equal(third.begin(), third.begin() + 5, com_buf));

    fake::feed(PORT, Bytes(third.begin() + 5, third.end()));
    ASSERT_EQ(JmsgReceiveMsgs(), 0);
    EXPECT_EQ(com_buf_len, 0u);
    ASSERT_EQ(ISO9141BufferCount, 3u);
    EXPECT_EQ(ISO9141Buffer[2].size, 5);
    EXPECT_EQ(0, memcmp(ISO9141Buffer[2].data, third.data() + 8, 5));
}

TEST_F(Receive, HeaderOnlyMessageIsCompleteByItself)
{
    // With size 0 this stop report is complete in its eight header bytes, and it clears CAN's
    // channel bit.
    fake::feed(PORT, Wire(0x11, 0x00, {}));
    ChannelStatus = 1u << CHANNEL_CAN;
    ASSERT_EQ(JmsgReceiveMsgs(), 0);
    EXPECT_EQ(com_buf_len, 0u);
    EXPECT_EQ(ChannelStatus, 0u);
}

// Every split point of a stream of mixed messages: whatever the first read
// ends on, the second completes the stream and each message is taken once.
TEST_F(Receive, MessagesSplitAcrossReadsAtEveryBytePosition)
{
    SetFilter(0, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    Bytes memory(20);
    for (size_t i = 0; i < memory.size(); ++i)
        memory[i] = (uint8_t)(0xA0 + i);
    // The stream holds a CAN frame the filter passes, an empty K-line piece, a 20-byte memory
    // reply, an interface reply and an analogue reply.
    const Bytes messages[] = {Wire(0x12, 0x00, {0x07, 0xE8, 0x03, 0x41, 0x0D, 0x22}),
                              Wire(0x92, 0x00, {}),
                              Wire(0xE2, 0x00, memory),
                              Wire(0xF2, 0x0D, {0x35, 0x3D}),
                              Wire(0xB2, 0x00, {0x01, 0xC8, 0x31})};
    Bytes stream;
    std::vector<size_t> starts;
    for (const Bytes& m : messages) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), m.begin(), m.end());
    }

    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        // Each split starts with emptied stores, so a message taken twice or not at all shows up.
        CANBufferCount = CANHeadIndex = 0;
        ISO9141BufferCount = ISO9141HeadIndex = 0;
        memset(MemData, 0, sizeof MemData);
        MemStatus = MEM_STATUS_EMPTY;
        memset(&ZorbResponse, 0, sizeof ZorbResponse);
        AdcReadings[1] = 0;

        fake::feed(PORT, Bytes(stream.begin(), stream.begin() + split));
        ASSERT_EQ(JmsgReceiveMsgs(), 0);
        // last_start is the start of the message the split falls in, or the split itself when it
        // lands on a boundary. com_buf must then hold exactly the bytes since that start, which is
        // zero bytes on a boundary.
        size_t last_start = 0;
        for (size_t start : starts)
            if (start <= split)
                last_start = start;
        ASSERT_EQ(com_buf_len, split - last_start);
        ASSERT_TRUE(std::equal(stream.begin() + last_start, stream.begin() + split, com_buf));
        fake::feed(PORT, Bytes(stream.begin() + split, stream.end()));
        ASSERT_EQ(JmsgReceiveMsgs(), 0);

        EXPECT_EQ(com_buf_len, 0u);
        ASSERT_EQ(CANBufferCount, 1u);
        EXPECT_EQ(CANBuffer[0].dev_op, 0x12);
        EXPECT_EQ(CANBuffer[0].data[5], 0x22);
        EXPECT_EQ(ISO9141BufferCount, 1u);
        EXPECT_EQ(MemStatus, 0);
        EXPECT_EQ(0, memcmp(MemData, memory.data(), memory.size()));
        EXPECT_EQ(ZorbResponse.dev_op, 0xF2);
        EXPECT_EQ(ZorbResponse.data[1], 0x3D);
        // Input 1 is followed by low byte C8 and high byte 31, which gives 0x31C8.
        EXPECT_EQ(AdcReadings[1], 0x31C8);
    }
}

TEST_F(Receive, ReadFailureKeepsBufferAndReportsDriverResult)
{
    // With the port closed, the read fails with the driver's code, which the text shows. The call
    // returns 7 and leaves the three buffered bytes alone.
    com_close(&hCommPort);
    hCommPort = -1;
    com_buf_len = 3;
    com_buf[0] = 0x5A;
    EXPECT_EQ(JmsgReceiveMsgs(), 7);
    EXPECT_STREQ(LastError, "JmsgReceiveMsgs com_read returned -32749");
    EXPECT_EQ(com_buf_len, 3u);
    EXPECT_EQ(com_buf[0], 0x5A);
}

TEST_F(Receive, ReadFaultOfOpenPortIsReported)
{
    // The fault hits one read only. The fed bytes stay on the port, so the next call takes the
    // message in.
    fake::fail_read(PORT, {1, false});
    fake::feed(PORT, Wire(0x92, 0x00, {0x01}));
    EXPECT_EQ(JmsgReceiveMsgs(), 7);
    EXPECT_STREQ(LastError, "JmsgReceiveMsgs com_read returned -32002");
    EXPECT_EQ(JmsgReceiveMsgs(), 0);   // the bytes are still there for the next read
    EXPECT_EQ(ISO9141BufferCount, 1u);
}

// Routing of bus frames: which queues a frame enters for a given filter set.
struct RouteCase {
    const char* what;
    // `filters` installs the row's filter set. `queues` lists the queues that must then hold the
    // frame, in table order.
    void (*filters)();
    uint8_t dev_op;
    uint8_t flags_type;
    std::vector<std::string> queues;
};

void NoFilters() {}
// Filters sit in assorted slots, so routing has to find them whichever slot they occupy.
void CanPass() { SetFilter(2, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8); }
void IsoPass() { SetFilter(4, JMSG_DEVICE_ISO15765, PASS, ID_MASK, ID_7E8); }
void IsoFlow() { SetFilter(7, JMSG_DEVICE_ISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0}); }
void BothPass() { CanPass(); IsoPass(); }
void Block() { SetFilter(0, JMSG_DEVICE_CAN, BLOCK, ID_MASK, ID_7E8); SetFilter(1, JMSG_DEVICE_ISO15765, BLOCK, ID_MASK, ID_7E8); }
void MsCanPass() { SetFilter(3, JMSG_DEVICE_MSCAN, PASS, ID_MASK, ID_7E8); }
void MsIsoPass() { SetFilter(5, JMSG_DEVICE_MSISO15765, PASS, ID_MASK, ID_7E8); }
void SwCanPass() { SetFilter(9, JMSG_DEVICE_SWCAN, PASS, ID_MASK, ID_7E8); }
void SwIsoFlow() { SetFilter(15, JMSG_DEVICE_SWISO15765, FLOW, ID_MASK, ID_7E8, {0x07, 0xE0}); }

const RouteCase route_cases[] = {
    {"no filter drops a frame", NoFilters, 0x12, 0x00, {}},
    {"CAN pass filter, CAN code", CanPass, 0x12, 0x00, {"CAN"}},
    {"CAN pass filter, ISO code", CanPass, 0x22, 0x00, {"CAN"}},
    {"ISO pass filter, CAN code", IsoPass, 0x12, 0x00, {"ISO15765"}},
    {"ISO pass filter, ISO code", IsoPass, 0x22, 0x00, {}},
    {"flow filter, CAN code", IsoFlow, 0x12, 0x00, {"ISO15765"}},
    {"flow filter, ISO code", IsoFlow, 0x22, 0x00, {"ISO15765"}},
    {"high-speed flow filter governs medium-speed frame", IsoFlow, 0x32, 0x00, {"MSISO15765"}},
    {"both pass filters", BothPass, 0x12, 0x10, {"ISO15765", "CAN"}},
    {"block filters never pass", Block, 0x12, 0x00, {}},
    {"echo on ISO code", NoFilters, 0x22, 0x05, {"ISO15765", "CAN"}},
    {"echo on CAN code", NoFilters, 0x12, 0x05, {"CAN"}},
    {"echo on MS ISO code", NoFilters, 0x42, 0x05, {"MSISO15765", "MSCAN"}},
    {"echo on SW ISO code", NoFilters, 0x82, 0x15, {"SWISO15765", "SWCAN"}},
    {"MS CAN pass filter", MsCanPass, 0x42, 0x00, {"MSCAN"}},
    {"MS ISO pass filter", MsIsoPass, 0x32, 0x00, {"MSISO15765"}},
    {"MS filter ignores high-speed frame", MsCanPass, 0x12, 0x00, {}},
    {"SW CAN pass filter", SwCanPass, 0x72, 0x00, {"SWCAN"}},
    {"SW flow filter", SwIsoFlow, 0x72, 0x00, {"SWISO15765"}},
    {"bus error report follows the filters", CanPass, 0x12, 0x40, {"CAN"}},
    {"K-line needs no filter", NoFilters, 0x92, 0x00, {"ISO9141"}},
    {"K-line ignores CAN filters", BothPass, 0x92, 0x80, {"ISO9141"}},
    {"DAC reply goes nowhere", BothPass, 0xC2, 0x00, {}},
};

TEST_F(Receive, RoutingTable)
{
    for (const RouteCase& c : route_cases) {
        SCOPED_TRACE(c.what);
        // Filter masks, filter types and queues are cleared for each row, so nothing carries over
        // between rows.
        for (uint8_t s = 0; s < FILTER_SLOTS; ++s) {
            jmsg_filter_mask_msg[s].size = 0;
            jmsg_filter_type[s] = 0;
        }
        for (const QueueView& q : queues)
            *q.count = *q.head = 0;
        c.filters();
        // The data begins 07 E8, the identifier the filters test, and data[4] is 0x03, which the
        // checks below read.
        Deliver(Wire(c.dev_op, c.flags_type, {0x07, 0xE8, 0x02, 0x10, 0x03}));
        EXPECT_EQ(FilledQueues(), c.queues);
        for (const std::string& name : c.queues) {
            const JMSG& rec = Queue(name).buffer[0];
            EXPECT_EQ(rec.dev_op, c.dev_op);
            EXPECT_EQ(rec.flags_type, c.flags_type);
            EXPECT_EQ(rec.size, 5);
            EXPECT_EQ(rec.timestamp[3], 0x03);
            EXPECT_EQ(rec.data[4], 0x03);
        }
    }
}

TEST_F(Receive, StopReportClearsTheChannelBitOfItsDevice)
{
    struct {
        uint8_t dev_op;
        uint32_t cleared;   // 0: nothing changes
    } const cases[] = {
        {0x11, 1u << 5},  {0x21, 1u << 6},  {0x31, 1u << 11}, {0x41, 1u << 12},
        {0x71, 1u << 13}, {0x81, 1u << 14}, {0x91, 1u << 3},  {0xB1, 0},
        {0xF1, 0},        {0x01, 0},
    };
    // All bits start set, so the single cleared bit shows, and codes that clear nothing must leave
    // every bit as it was.
    const uint32_t all = 0xFFFFFFFFu;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.dev_op);
        ChannelStatus = all;
        MarkLastError();
        Deliver(Wire(c.dev_op, 0x07, {0x01}));
        EXPECT_EQ(ChannelStatus, all & ~c.cleared);
        // A stop report sets no error text and queues nothing.
        EXPECT_STREQ(LastError, "marker");
        EXPECT_EQ(FilledQueues(), std::vector<std::string>{});
    }
}

// Every stop report leaves a 'D' line on the debug channel, channel known or not.
TEST_F(Receive, StopReportIsTracedWithD)
{
    fake::debug_listen(true);
    DbgChannelSetup();
    ASSERT_TRUE(DbgChannelOpen());
    ChannelStatus = 1u << CHANNEL_CAN;
    // 0x11 clears the connected CAN bit and 0xB1 clears nothing, yet each one is traced.
    Deliver(Cat({Wire(0x11, 0x00, {}), Wire(0xB1, 0x00, {})}));
    std::vector<std::string> stops;
    for (const std::string& line : fake::debug_lines())
        if (line.rfind("D ", 0) == 0)
            stops.push_back(line);
    ASSERT_EQ(stops.size(), 2u);
    for (const std::string& line : stops)
        EXPECT_NE(line.find(" JmsgReceiveMsgs received a JMSG_DEV_STOP message\r\n"), std::string::npos)
            << line;
    EXPECT_EQ(ChannelStatus, 0u);
}

TEST_F(Receive, KLineStopReportLeavesChannelFour)
{
    ChannelStatus = (1u << CHANNEL_ISO9141) | (1u << CHANNEL_ISO14230);
    // 0x91 clears the ISO9141 bit only, even though the K-line queue serves both channels.
    Deliver(Wire(0x91, 0x00, {}));
    EXPECT_FALSE(ChannelConnected(CHANNEL_ISO9141));
    EXPECT_TRUE(ChannelConnected(CHANNEL_ISO14230));
}

TEST_F(Receive, NonReadOperationIsReportedAndDropped)
{
    struct {
        uint8_t dev_op, flags_type;
        Bytes data;
        // The text shows dev_op, flags_type and size as two upper-case hex digits each.
        const char* text;
    } const cases[] = {
        {0x13, 0x07, {}, "Received non-read operation (dev_op=13, flags_type=07, size=00)"},
        {0xF0, 0x0C, {}, "Received non-read operation (dev_op=F0, flags_type=0C, size=00)"},
        {0x95, 0x45, {1, 2, 3}, "Received non-read operation (dev_op=95, flags_type=45, size=03)"},
    };
    ChannelStatus = 1u << CHANNEL_CAN;
    SetFilter(0, JMSG_DEVICE_CAN, PASS, {0x00}, {0x00});
    for (const auto& c : cases) {
        // The reply slot is zeroed so that any store into it shows.
        memset(&ZorbResponse, 0, sizeof ZorbResponse);
        Deliver(Wire(c.dev_op, c.flags_type, c.data));
        EXPECT_STREQ(LastError, c.text);
        EXPECT_EQ(ZorbResponse.dev_op, 0);
        EXPECT_EQ(ChannelStatus, 1u << CHANNEL_CAN);
        EXPECT_EQ(FilledQueues(), std::vector<std::string>{});
    }
}

TEST_F(Receive, InterfaceRepliesLandInResponseSlot)
{
    Deliver(Wire(0xF2, 0x0D, {0x35, 0x3D}));
    EXPECT_EQ(ZorbResponse.dev_op, 0xF2);
    EXPECT_EQ(ZorbResponse.flags_type, 0x0D);
    EXPECT_EQ(ZorbResponse.size, 2);
    EXPECT_EQ(ZorbResponse.data[0], 0x35);
    EXPECT_EQ(ZorbResponse.data[1], 0x3D);

    // The next reply replaces it; a flag nibble other than exactly 0x40 is no
    // overflow report.
    Deliver(Wire(0xF2, 0x58, {0x00, 0x00, 0x04}));
    EXPECT_EQ(ZorbResponse.flags_type, 0x58);
    EXPECT_EQ(ZorbResponse.data[2], 0x04);
    EXPECT_EQ(ZorbResponse.data[1], 0x00);
    EXPECT_EQ(MSCANOverflow + CANOverflow + SWCANOverflow, 0u);
}

TEST_F(Receive, OverflowReportSetsFlagsOfItsBus)
{
    struct {
        // Each row pairs the report's device byte with the queues it flags. 0x90 and 0xF0 flag
        // none, yet they still set the text.
        uint8_t device_byte;
        std::vector<std::string> flagged;
    } const cases[] = {
        {0x10, {"ISO15765", "CAN"}},    {0x2F, {"ISO15765", "CAN"}},
        {0x35, {"MSISO15765", "MSCAN"}}, {0x40, {"MSISO15765", "MSCAN"}},
        {0x70, {"SWISO15765", "SWCAN"}}, {0x81, {"SWISO15765", "SWCAN"}},
        {0x90, {}},                      {0xF0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.device_byte);
        for (const QueueView& q : queues)
            *q.overflow = 0;
        memset(&ZorbResponse, 0, sizeof ZorbResponse);
        // A reply preset in the slot must survive, because an overflow report is not stored there.
        ZorbResponse.dev_op = 0xF2;
        ZorbResponse.flags_type = 0x0D;
        MarkLastError();
        Deliver(Wire(0xF2, 0x40, {c.device_byte}));
        EXPECT_STREQ(LastError, "Vexilor buffer overflow");
        std::vector<std::string> flagged;
        for (const QueueView& q : queues)
            if (*q.overflow)
                flagged.push_back(q.name);
        EXPECT_EQ(flagged, c.flagged);
        EXPECT_EQ(ZorbResponse.flags_type, 0x0D);   // untouched
    }
}

TEST_F(Receive, AnalogueDigitalAndMemoryReplies)
{
    // Analogue replies carry the input number, then the value low byte first: 34 12 gives 0x1234.
    // Digital replies carry the line, then its value.
    Deliver(Wire(0xB2, 0x00, {0x02, 0x34, 0x12}));
    EXPECT_EQ(AdcReadings[2], 0x1234);
    Deliver(Wire(0xD2, 0x00, {0x01, 0x01}));
    EXPECT_EQ(DioReadings[1], 1);

    Bytes bytes(255);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t)(i * 7);
    // 255 bytes, the most a one-byte size field allows, are all copied into MemData, and MemStatus
    // becomes 0.
    Deliver(Wire(0xE2, 0x12, bytes));
    EXPECT_EQ(MemStatus, 0);
    EXPECT_EQ(0, memcmp(MemData, bytes.data(), bytes.size()));
}

TEST_F(Receive, MemoryStatusStartsEmpty)
{
    // After SetUp's reset, MemStatus reads 0xFF.
    EXPECT_EQ(MemStatus, 0xFF);
}

TEST_F(Receive, AnalogueReplyForUnknownInputIsDroppedNotStoredPastReadings)
{
    uint16_t adc_before[ADC_READINGS];
    uint8_t dio_before[DIO_READINGS];
    for (uint32_t i = 0; i < ADC_READINGS; ++i)
        AdcReadings[i] = 0xFFFF;
    memcpy(adc_before, AdcReadings, sizeof adc_before);
    memset(DioReadings, 0xFF, sizeof DioReadings);
    memcpy(dio_before, DioReadings, sizeof dio_before);

    // ADC_READINGS is the first index past the array, and 0x80 and 0xFF lie further out. Each is
    // dropped with a text naming the input in decimal.
    for (uint8_t input : {(uint8_t)ADC_READINGS, (uint8_t)0x80, (uint8_t)0xFF}) {
        MarkLastError();
        Deliver(Wire(0xB2, 0x00, {input, 0x00, 0x00}));
        EXPECT_EQ(0, memcmp(AdcReadings, adc_before, sizeof adc_before));
        EXPECT_EQ(0, memcmp(DioReadings, dio_before, sizeof dio_before));
        EXPECT_EQ(std::string(LastError),
                  "JmsgReceiveMsgs analogue reply for unknown input " + std::to_string(input));
    }
    // A valid input still stores: input 15 with bytes 01 00 gives AdcReadings[15] = 1.
    Deliver(Wire(0xB2, 0x00, {0x0F, 0x01, 0x00}));
    EXPECT_EQ(AdcReadings[15], 1);
}

TEST_F(Receive, DigitalReplyForUnknownLineIsDroppedNotStoredPastReadings)
{
    memset(DioReadings, 0xFF, sizeof DioReadings);
    uint8_t before[DIO_READINGS];
    memcpy(before, DioReadings, sizeof before);
    MemStatus = 0x77;   // a neighbouring global that a stray store could hit
    for (uint8_t line : {(uint8_t)DIO_READINGS, (uint8_t)0xFF}) {
        MarkLastError();
        Deliver(Wire(0xD2, 0x00, {line, 0x00}));
        EXPECT_EQ(0, memcmp(DioReadings, before, sizeof before));
        EXPECT_EQ(std::string(LastError),
                  "JmsgReceiveMsgs digital reply for unknown line " + std::to_string(line));
    }
    EXPECT_EQ(MemStatus, 0x77);
}

TEST_F(Receive, OversizeFrameIsQueuedWithTwelveDataBytesOnly)
{
    SetFilter(0, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    Bytes big(40);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (uint8_t)(0xC0 + i);
    big[0] = 0x07;
    big[1] = 0xE8;
    Bytes small = {0x07, 0xE8, 0x11};
    Bytes kline(30, 0x5C);
    // The 40-byte frame's size field carries the parser past all its bytes, so the frames after it
    // are parsed from the right place.
    Deliver(Cat({Wire(0x12, 0x00, big), Wire(0x12, 0x00, small), Wire(0x92, 0x00, kline),
                 Wire(0x92, 0x00, {0x01})}));

    ASSERT_EQ(CANBufferCount, 2u);
    EXPECT_EQ(CANBuffer[0].size, 40);   // the size as received
    EXPECT_EQ(0, memcmp(CANBuffer[0].data, big.data(), JMSG_DATA_SIZE));
    EXPECT_EQ(CANBuffer[1].size, 3);
    EXPECT_EQ(CANBuffer[1].dev_op, 0x12);
    EXPECT_EQ(CANBuffer[1].data[2], 0x11);
    EXPECT_EQ(CANBuffer[1].data[3], 0x00);   // nothing of the neighbour spilled over
    // Only two CAN records are queued, so the third slot stays empty.
    EXPECT_EQ(CANBuffer[2].size, 0);

    ASSERT_EQ(ISO9141BufferCount, 2u);
    EXPECT_EQ(ISO9141Buffer[0].size, 30);
    EXPECT_EQ(ISO9141Buffer[1].size, 1);
    EXPECT_EQ(ISO9141Buffer[1].data[0], 0x01);
}

TEST_F(Receive, ShortMessageRecordHoldsNoBytesOfTheNextMessage)
{
    Deliver(Cat({Wire(0xF2, 0x0D, {0x35, 0x3D}), Wire(0x92, 0x00, {0xAA, 0xBB})}));
    EXPECT_EQ(ZorbResponse.size, 2);
    for (uint32_t i = 2; i < JMSG_DATA_SIZE; ++i)
        EXPECT_EQ(ZorbResponse.data[i], 0) << i;
}

TEST_F(Receive, QueueRecordsWrapAroundTheRing)
{
    SetFilter(0, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    // Head and tail both start at the last index. The first record lands there, the second wraps
    // to 0 and the head ends at 1; receiving moves the head only.
    CANHeadIndex = RX_QUEUE_SIZE - 1;
    CANTailIndex = RX_QUEUE_SIZE - 1;
    Deliver(Cat({Wire(0x12, 0x00, {0x07, 0xE8, 0x01}), Wire(0x12, 0x00, {0x07, 0xE8, 0x02})}));
    EXPECT_EQ(CANBufferCount, 2u);
    EXPECT_EQ(CANHeadIndex, 1u);
    EXPECT_EQ(CANTailIndex, RX_QUEUE_SIZE - 1);
    EXPECT_EQ(CANBuffer[RX_QUEUE_SIZE - 1].data[2], 0x01);
    EXPECT_EQ(CANBuffer[0].data[2], 0x02);
}

TEST_F(Receive, FullCanQueueDropsWithOneOverflowText)
{
    ChannelStatus = 1u << CHANNEL_CAN;
    Bytes frames;
    for (uint32_t i = 0; i < RX_QUEUE_SIZE + 1; ++i) {
        // flags_type 0x05 is the echo code, which the routing table passes without a filter. The
        // data carries i's high and low bytes.
        Bytes f = Wire(0x12, 0x05, {(uint8_t)(i >> 8), (uint8_t)i});
        frames.insert(frames.end(), f.begin(), f.end());
    }
    Deliver(frames);
    EXPECT_EQ(CANBufferCount, RX_QUEUE_SIZE);
    EXPECT_EQ(CANOverflow, 1u);
    EXPECT_STREQ(LastError, "CAN buffer overflow");
    // The last stored record is number RX_QUEUE_SIZE - 1, so the extra frame is the one dropped,
    // and the head has wrapped to 0.
    EXPECT_EQ(CANBuffer[RX_QUEUE_SIZE - 1].data[1], (uint8_t)(RX_QUEUE_SIZE - 1));
    EXPECT_EQ(CANHeadIndex, 0u);

    // The 4098th is dropped silently while the flag stands.
    MarkLastError();
    Deliver(Wire(0x12, 0x05, {0xFF, 0xFF}));
    EXPECT_STREQ(LastError, "marker");
    EXPECT_EQ(CANBufferCount, RX_QUEUE_SIZE);
    // Slot 0 still holds frame 0, so the dropped frame overwrote nothing.
    EXPECT_EQ(CANBuffer[0].data[1], 0x00);

    // Once the application has been told, the next loss is reported again.
    CANOverflow = 0;
    Deliver(Wire(0x12, 0x05, {0xFF, 0xFF}));
    EXPECT_STREQ(LastError, "CAN buffer overflow");
}

// The K-line queue serves channels 3 and 4: a loss is reported while either
// is connected, and dropped silently while neither is.
TEST_F(Receive, LostKLineMessagesOfChannel4AreReportedToo)
{
    Bytes frames;
    for (uint32_t i = 0; i < ISO9141_QUEUE_SIZE + 1; ++i) {
        Bytes f = Wire(0x92, 0x00, {(uint8_t)i});
        frames.insert(frames.end(), f.begin(), f.end());
    }
    // With only CAN connected, the K-line loss is dropped without a flag or a text.
    ChannelStatus = 1u << CHANNEL_CAN;
    MarkLastError();
    Deliver(frames);
    EXPECT_EQ(ISO9141BufferCount, ISO9141_QUEUE_SIZE);
    EXPECT_EQ(ISO9141Overflow, 0u);
    EXPECT_STREQ(LastError, "marker");

    ChannelStatus |= 1u << CHANNEL_ISO14230;
    Deliver(Wire(0x92, 0x00, {0x01}));
    EXPECT_EQ(ISO9141Overflow, 1u);
    EXPECT_STREQ(LastError, "ISO9141 buffer overflow");
}

// Every queue, full: which message overflows it, and whether its text waits
// for its channel.
TEST_F(Receive, OverflowTextOfEveryQueue)
{
    struct {
        const char* queue;
        uint8_t dev_op, flags_type;
        uint32_t gate;   // 0: reported whatever is connected
    } const cases[] = {
        {"ISO15765", 0x22, 0x05, 0},          {"CAN", 0x12, 0x05, CHANNEL_CAN},
        {"MSISO15765", 0x42, 0x05, 0},        {"MSCAN", 0x32, 0x05, CHANNEL_MSCAN},
        {"SWISO15765", 0x82, 0x05, 0},        {"SWCAN", 0x72, 0x05, CHANNEL_SWCAN},
        {"ISO9141", 0x92, 0x00, CHANNEL_ISO9141},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        const QueueView& q = Queue(c.queue);
        // Every queue is set full and its flag cleared, so the row's one message must overflow its
        // own queue.
        for (const QueueView& other : queues) {
            *other.count = other.capacity;
            *other.overflow = 0;
        }
        std::string text = std::string(c.queue) + " buffer overflow";

        // With nothing connected, gated queues drop silently and the others report at once.
        ChannelStatus = 0;
        MarkLastError();
        Deliver(Wire(c.dev_op, c.flags_type, {0x07, 0xE8}));
        EXPECT_EQ(*q.overflow, c.gate ? 0u : 1u);
        if (c.gate) {
            EXPECT_STREQ(LastError, "marker");
            ChannelStatus = 1u << c.gate;
            Deliver(Wire(c.dev_op, c.flags_type, {0x07, 0xE8}));
            EXPECT_EQ(*q.overflow, 1u);
        }
        EXPECT_EQ(*q.count, q.capacity);
        EXPECT_EQ(std::string(LastError), text);
    }
}

TEST_F(Receive, MessageTracesOnlyWhileDebugChannelIsOpen)
{
    // While the debug channel is closed, nothing is traced.
    Deliver(Wire(0xD2, 0x00, {0x01, 0x05}));
    EXPECT_TRUE(fake::debug_lines().empty());

    fake::debug_listen(true);
    DbgChannelSetup();
    ASSERT_TRUE(DbgChannelOpen());
    Bytes data(80);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)i;
    Deliver(Cat({Wire(0xD2, 0x00, {0x01, 0x05}), Wire(0xE2, 0x00, data)}));
    std::vector<std::string> lines = fake::debug_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("M 4 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" (00010203) 00 02 D2 00 01 05\r\n"), std::string::npos) << lines[0];
    // A long message is traced cut at 239 characters: 72 data bytes shown.
    EXPECT_NE(lines[1].find("(00010203) 00 50 E2 00 00 01"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 46 47"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].find(" 48"), std::string::npos) << lines[1];
}

// The same sorting against the simulated interface's own encoding of bus
// frames, K-line pieces and reports.
TEST(ReceiveFromSimulatedInterface, BusFramesReportsAndReplies)
{
    // This test has no fixture, so it does its own setup, attaching the interface before opening
    // the port.
    fake::reset();
    support::ResetSystemGlobals();
    sim::Device& dev = fake::attach_interface(PORT);
    ASSERT_EQ(com_open(&hCommPort, PORT, CABLE_BAUD, 8, 1, 0), 0);
    CommPortNum = PORT;
    for (uint8_t device : {JMSG_DEVICE_CAN, JMSG_DEVICE_ISO15765, JMSG_DEVICE_MSCAN, JMSG_DEVICE_ISO9141})
        ASSERT_EQ(JmsgSendCmd(device, JMSG_DEV_START, JMSG_OBJ_DATA, 0, nullptr, 100), 0);
    ChannelStatus = (1u << CHANNEL_CAN) | (1u << CHANNEL_ISO15765) | (1u << CHANNEL_MSCAN) |
                    (1u << CHANNEL_ISO9141) | (1u << CHANNEL_ISO14230);
    SetFilter(0, JMSG_DEVICE_CAN, PASS, ID_MASK, ID_7E8);
    // A flow filter on 29-bit identifier 18DAF110, with the flow-control identifier 18DA10F1.
    SetFilter(1, JMSG_DEVICE_ISO15765, FLOW, {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10}, {0x18, 0xDA, 0x10, 0xF1});

    uint32_t t = fake::now();
    sim::FrameOptions ext;
    ext.ext29 = true;
    sim::FrameOptions echo;
    echo.echo = true;
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_CAN, 0x7E8, {0x03, 0x41, 0x0D, 0x22}, t));
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_CAN, 0x18DAF110, {0x10, 0x14, 0x62}, t, ext));
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_CAN, 0x123, {0x00}, t));                   // no filter
    // An echo on the ISO15765 device enters both the ISO15765 and CAN queues, as in the routing
    // table's echo rows.
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_ISO15765, 0x7E0, {0x02, 0x01, 0x00}, t, echo));
    ASSERT_TRUE(dev.kline_message({0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE}, t));
    dev.overflow_report(JMSG_DEVICE_MSCAN, t);
    dev.stop_report(JMSG_DEVICE_ISO9141, t);
    // Four receive calls are enough to drain everything the device has sent.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(JmsgReceiveMsgs(), 0);

    ASSERT_EQ(CANBufferCount, 2u);   // the 7E8 frame and the echo
    EXPECT_EQ(CANBuffer[0].dev_op, 0x12);
    EXPECT_EQ(CANBuffer[0].data[1], 0xE8);
    uint8_t stamp[4];
    // The stamp is compared big-endian, as the device encodes it.
    jmsg_put_be32(stamp, dev.timestamp(t));
    EXPECT_EQ(0, memcmp(CANBuffer[0].timestamp, stamp, 4));
    EXPECT_EQ(CANBuffer[1].flags_type, JMSG_OBJ_TX_MSG);
    ASSERT_EQ(ISO15765BufferCount, 2u);   // the flow-filtered 29-bit frame and the echo
    EXPECT_EQ(ISO15765Buffer[0].flags_type, JMSG_FLAG_29BIT);
    EXPECT_EQ(ISO15765Buffer[0].data[4], 0x10);
    EXPECT_EQ(ISO15765Buffer[1].dev_op, 0x22);
    EXPECT_EQ(ISO9141BufferCount, 1u);
    EXPECT_EQ(ISO9141Buffer[0].data[5], 0xBE);
    // The MSCAN overflow report flags both medium-speed queues and no others.
    EXPECT_EQ(MSCANOverflow, 1u);
    EXPECT_EQ(MSISO15765Overflow, 1u);
    EXPECT_EQ(CANOverflow, 0u);
    // The ISO9141 stop report clears that channel's bit only.
    EXPECT_EQ(ChannelStatus, (1u << CHANNEL_CAN) | (1u << CHANNEL_ISO15765) | (1u << CHANNEL_MSCAN) |
                                 (1u << CHANNEL_ISO14230));
    EXPECT_EQ(com_buf_len, 0u);

    // A reply of the interface itself.
    ZorbResponse.dev_op = 0;
    ASSERT_EQ(JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr, 100), 0);
    ASSERT_EQ(JmsgReceiveMsgs(), 0);
    EXPECT_EQ(ZorbResponse.dev_op, 0xF2);
    EXPECT_EQ(ZorbResponse.size, 2);
    EXPECT_EQ(ZorbResponse.data[0], 53);
    EXPECT_EQ(ZorbResponse.data[1], 60);
}

}  // namespace
