// Buffer clearing: which queue CLEAR_RX_BUFFER empties and where its clear
// command goes, what the port held before the call, the overflow mark, a
// clear command that cannot be written, and CLEAR_TX_BUFFER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/clear.h"
#include "passthru/config.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Wire;

using fixture::kChannels;

class Clear : public fixture::PassThruSession {
protected:
    void SetUp() override
    {
        PassThruSession::SetUp();
        ConnectAll();
    }

    // Puts `n` records into every queue.
    static void FillQueues(uint32_t n)
    {
        for (uint32_t ch : kChannels) {
            RX_QUEUE q;
            ChannelQueue(ch, &q);
            *q.count = n;
            *q.head = n;
            *q.tail = 0;
        }
    }

    static uint32_t Count(uint32_t channel)
    {
        RX_QUEUE q;
        ChannelQueue(channel, &q);
        return *q.count;
    }
};

TEST_F(Clear, RxEmptiesOnlyTheChannelsQueueAndClearsTheBusDevice)
{
    struct Case {
        uint32_t channel;
        int clear_dev_op;   // -1: nothing sent
    } const cases[] = {
        {3, -1}, {4, -1}, {5, 0x10}, {6, 0x10}, {11, 0x30}, {12, 0x30}, {13, 0x70}, {14, 0x70},
    };
    for (const Case& c : cases) {
        FillQueues(5);
        Mark();
        uint32_t before = fake::now();
        EXPECT_EQ(ZorbIoctl(c.channel, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
        // Behind the clear a version request: its answer ends the wait.
        std::vector<Bytes> expected;
        if (c.clear_dev_op >= 0)
            expected.push_back(Wire(0, (uint8_t)c.clear_dev_op, JMSG_OBJ_RESET));
        expected.push_back(Wire(0, 0xF2, JMSG_OBJ_VERSION));
        EXPECT_EQ(Writes(), expected) << c.channel;
        EXPECT_LT(fake::now() - before, (uint32_t)RECEIVE_POLL_MS) << c.channel;
        for (uint32_t other : kChannels) {
            bool shares = other == c.channel || (ChannelIsKLine(other) && ChannelIsKLine(c.channel));
            EXPECT_EQ(Count(other), shares ? 0u : 5u) << c.channel << " then " << other;
        }
        RX_QUEUE q;
        ChannelQueue(c.channel, &q);
        EXPECT_EQ(*q.head, 0u);
        EXPECT_EQ(*q.tail, 0u);
        EXPECT_EQ(Traces(), std::vector<std::string>(
                                {"A PassThruIoctl(" + std::to_string(c.channel) + ", 8, pInput, pOutput)",
                                 "A   CLEAR_RX_BUFFER"}));
    }
    EXPECT_EQ(dev->channel(JMSG_DEVICE_MSCAN)->buffer_clears, 2u);
}

TEST_F(Clear, RxDiscardsWhatThePortHeldBeforeTheCall)
{
    // An echo of a transmission on channel 6 goes to both queues of the bus.
    sim::Message echo;
    echo.dev_op = 0x22;   // the ISO 15765 device, read
    echo.flags_type = JMSG_OBJ_TX_MSG;
    echo.data = {0x07, 0xE0, 0x02, 0x10, 0x03};
    dev->send(echo, fake::now());
    sim::Message kline;
    kline.dev_op = 0x92;  // the K-line device, read
    kline.data = {0x48, 0x6B, 0x10};
    dev->send(kline, fake::now());
    EXPECT_EQ(ZorbIoctl(6, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(ISO15765BufferCount, 0u);
    EXPECT_EQ(CANBufferCount, 1u);
    EXPECT_EQ(ISO9141BufferCount, 1u);
    EXPECT_EQ(ZorbIoctl(4, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(ISO9141BufferCount, 0u);
}

// A frame the interface sent before it took the clear, still on the line
// when the call begins, is sorted before the queue is emptied: the wait ends
// on the answer to the request behind the clear, which comes after it.
TEST_F(Clear, RxDiscardsAFrameStillOnTheLineWhenTheCallBegins)
{
    sim::Message echo;
    echo.dev_op = 0x22;
    echo.flags_type = JMSG_OBJ_TX_MSG;
    echo.data = {0x07, 0xE0, 0x02, 0x10, 0x03};
    dev->send(echo, fake::now() + 5);
    EXPECT_EQ(ZorbIoctl(6, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(ISO15765BufferCount, 0u);
    EXPECT_EQ(CANBufferCount, 1u);
}

// The loss went with the queue: a read after the clear must not report it.
TEST_F(Clear, RxClearsTheOverflowMarkAndKeepsTheFlags)
{
    FillQueues(RX_QUEUE_SIZE);
    CANOverflow = 1;
    CANFlags = 0x800;
    EXPECT_EQ(ZorbIoctl(5, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(CANBufferCount, 0u);
    EXPECT_EQ(CANOverflow, 0u);
    EXPECT_EQ(CANFlags, 0x800u);
}

TEST_F(Clear, RxEmptiesTheQueueWhenTheClearCommandCannotBeWritten)
{
    FillQueues(3);
    fake::fail_write(fixture::kPort, {1, true});
    EXPECT_EQ(ZorbIoctl(12, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(MSISO15765BufferCount, 0u);
    EXPECT_EQ(MSCANBufferCount, 3u);
    EXPECT_EQ(LastErrorText(), "PassThruIoctl: JmsgSendCmd returned 7");
}

TEST_F(Clear, ChannelZeroPassesTheEntryAndIsRefusedByBothControls)
{
    FillQueues(2);
    EXPECT_EQ(ZorbIoctl(0, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastErrorText(), "Invalid channel ID for CLEAR_RX_BUFFER");
    EXPECT_EQ(ZorbIoctl(0, CLEAR_TX_BUFFER, nullptr, nullptr), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(LastErrorText(), "Invalid channel ID for CLEAR_TX_BUFFER");
    for (uint32_t ch : kChannels)
        EXPECT_EQ(Count(ch), 2u);
    EXPECT_TRUE(Writes().empty());
    // A channel that is not connected never gets past the entry.
    ChannelStatus = 0;
    EXPECT_EQ(ZorbIoctl(6, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Count(6), 2u);
}

TEST_F(Clear, TxReturnsAtOnceWithoutTraffic)
{
    FillQueues(4);
    for (uint32_t ch : kChannels) {
        Mark();
        EXPECT_EQ(ZorbIoctl(ch, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
        EXPECT_EQ(Traces().back(), "A   CLEAR_TX_BUFFER");
        EXPECT_TRUE(Writes().empty());
        EXPECT_EQ(Count(ch), 4u);
    }
}

}  // namespace
