// Reading vehicle messages: the checks, the passes with their time-out and
// the results table, the once-only overflow report, the CAN conversion with
// identifier-format selection, echoes and bus errors, the time-stamp rule,
// and K-line assembly with its filter check and checksum.
#include "passthru/read.h"

#include <gtest/gtest.h>

#include <vector>

#include "link/transmit.h"
#include "link/wait_point.h"
#include "sim/device.h"
#include "tests/support/sim_port.h"
#include "tests/unit/read_support.h"

namespace {

using namespace read_support;

// The device code ORed with the read operation gives the dev_op byte that queued CAN records
// carry. Records pushed with it go through the CAN conversion.
const uint8_t CAN_READ = (uint8_t)((uint8_t)JMSG_DEVICE_CAN | JMSG_DEV_READ);
const uint8_t KLINE_READ = (uint8_t)((uint8_t)JMSG_DEVICE_ISO9141 | JMSG_DEV_READ);

// A CAN record whose first two data bytes are identifier 7E8. `first` sits in record data[2], and
// the conversion pads the identifier to four bytes, which moves it to Data[4]. Tests tell records
// apart by that byte.
JMSG Can7E8(uint8_t first = 0x01)
{
    return Record(CAN_READ, 0, {0x07, 0xE8, first, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0x22});
}

class Reading : public ReadTest {
protected:
    // Eight caller slots. No case below asks for more than five messages.
    std::vector<PASSTHRU_MSG> msgs = std::vector<PASSTHRU_MSG>(8);
};

// Covers each refusal in turn: a channel that is not connected, a null array, a null count,
// channel 40 and a closed port. In every one the count keeps the caller's 3.
TEST_F(Reading, RefusedCallsLeaveTheCountAlone)
{
    uint32_t count = 3;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruReadMsgs invalid ChannelID");
    EXPECT_EQ(count, 3u);
    Connect({CHANNEL_CAN});
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, nullptr, &count, 0), ERR_NULL_PARAMETER);
    EXPECT_STREQ(LastError, "PassThruReadMsgs null parameter");
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), nullptr, 0), ERR_NULL_PARAMETER);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ReadMsgs(40, msgs.data(), &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(count, 3u);

    // Both the handle and the fake port go away, so the device check fails even though the channel
    // is connected.
    hCommPort = -1;
    fake::remove_port(PORT);
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_STREQ(LastError, "PassThruReadMsgs device not connected");
    EXPECT_EQ(count, 3u);
}

// Channel 7 is marked connected by its bit alone. The call gets past the connection check but
// finds no conversion for it. Unlike the refusals above, it sets the count to 0.
TEST_F(Reading, ConnectedChannelWithoutAConversion)
{
    ChannelStatus = 1u << 7;
    uint32_t count = 3;
    EXPECT_EQ(ReadMsgs(7, msgs.data(), &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(LastError, "PassThruReadMsgs invalid channel ID");
}

// Zero wanted messages means the call returns at once. This holds even with a queued record and a
// 100 ms time-out; the caller's slot, the queue and the port stay untouched.
TEST_F(Reading, WantedCountOfZeroWroteIntoTheCallersArray)
{
    Connect({CHANNEL_CAN});
    Push(CHANNEL_CAN, Can7E8());
    msgs[0].DataSize = 77;
    uint32_t count = 0;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 100), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(msgs[0].DataSize, 77u);
    EXPECT_EQ(Reads(), 0u);                 // no poll of the link
    EXPECT_EQ(QueueCount(CHANNEL_CAN), 1u);
}

// The results table: what is queued at the call, what arrives on the port,
// what is wanted, the time-out, and what comes back when.
struct ResultCase {
    const char* name;
    // `queued` counts records pushed before the call. `on_port` counts frames fed to the port, for
    // the call's polls to take in.
    unsigned queued;
    unsigned on_port;
    uint32_t wanted;
    uint32_t timeout;
    int32_t status;
    uint32_t count;
    // When this is true, the call must run longer than its time-out but end less than 50 ms after
    // it.
    bool waits_past_timeout;
};

// Each row runs on a freshly set up fixture, so the port, the queues and the fake clock start
// clean.
TEST_F(Reading, ResultsTable)
{
    const ResultCase cases[] = {
        {"empty, Timeout 0", 0, 0, 1, 0, ERR_BUFFER_EMPTY, 0, false},
        {"fewer than wanted, Timeout 0", 2, 0, 5, 0, STATUS_NOERROR, 2, false},
        {"wanted count reached", 3, 0, 3, 500, STATUS_NOERROR, 3, false},
        {"two of five in 500 ms", 0, 2, 5, 500, ERR_TIMEOUT, 2, true},
        {"nothing in 500 ms", 0, 0, 5, 500, ERR_BUFFER_EMPTY, 0, true},
        {"arrives on the port", 0, 1, 1, 100, STATUS_NOERROR, 1, false},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is rerun by hand, because TEST_F runs it only once for the whole table.
        SetUp();
        ChannelStatus = 0;
        CANBufferCount = CANHeadIndex = CANTailIndex = 0;
        Connect({CHANNEL_CAN});
        // A one-byte all-zero mask and pattern pass every CAN frame. Without it, frames arriving
        // on the port would be dropped by the receive path and never reach the queue.
        SetFilter(0, JMSG_DEVICE_CAN, PASS, {0x00}, {0x00});
        for (unsigned i = 0; i < c.queued; ++i)
            Push(CHANNEL_CAN, Can7E8((uint8_t)i));
        Bytes port;
        for (unsigned i = 0; i < c.on_port; ++i) {
            // Port frames are numbered from 0x40 and queued ones from 0, so each delivered slot
            // shows where it came from.
            Bytes w = Wire(Can7E8((uint8_t)(0x40 + i)));
            port.insert(port.end(), w.begin(), w.end());
        }
        fake::feed(PORT, port);
        uint32_t start = fake::now();
        uint32_t count = c.wanted;
        EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, c.timeout), c.status);
        EXPECT_EQ(count, c.count);
        // Only when the queue already covers the wanted count may the call skip the port.
        // Otherwise it must read the port at least once.
        EXPECT_GE(Reads(), c.queued >= c.wanted ? 0u : 1u);
        if (c.waits_past_timeout) {
            EXPECT_GT(fake::now() - start, c.timeout);
            EXPECT_LT(fake::now() - start, c.timeout + 50);
        }
        for (uint32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(msgs[i].Data[4], i < c.queued ? i : 0x40 + i - c.queued);
    }
}

// Even with nothing queued and a zero time-out, the call reads the port once before it gives up.
TEST_F(Reading, EmptyQueueIsPolledOnceEvenWithTimeoutZero)
{
    Connect({CHANNEL_CAN});
    uint32_t count = 1;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(Reads(), 1u);
}

// Every read of the port fails at once (a cable pulled): the call must end
// with its time-out, not spin on the dead port (under the virtual clock the
// spin never ended).
TEST_F(Reading, ReadSpunOnADeadPort)
{
    Connect({CHANNEL_CAN});
    fake::fail_read(PORT, {1, true});
    uint32_t count = 1, before = fake::now();
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 500), ERR_BUFFER_EMPTY);
    EXPECT_EQ(count, 0u);
    // The fake clock must advance by the whole time-out and stop within 100 ms of it. So the call
    // neither returns early nor loops on failed reads.
    EXPECT_GE(fake::now() - before, 500u);
    EXPECT_LT(fake::now() - before, 600u);
}

TEST_F(Reading, WaitPointBetweenPasses)
{
    // The counter is static because the lambda captures nothing yet still has to count. It is
    // reset because a static keeps its value from one test to the next.
    static unsigned points;
    points = 0;
    WaitPointHook = [](bool) {
        ++points;
        return true;
    };
    Connect({CHANNEL_CAN});
    uint32_t count = 1;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 100), ERR_BUFFER_EMPTY);
    // The hook is cleared before the checks so that later tests run without it.
    WaitPointHook = nullptr;
    // One between every two passes; the last pass does not poll, and each
    // poll on an idle line is two reads: what the port holds, then the one
    // that sleeps.
    EXPECT_EQ(2 * points, Reads());
    // A 100 ms time-out must hold at least five wait points. This shows the polls are spread
    // through the wait.
    EXPECT_GE(points, 5u);
}

// A pending overflow flag comes back as ERR_BUFFER_OVERFLOW together with the two queued messages,
// and that report clears the flag. The next read with a message is then plain STATUS_NOERROR.
TEST_F(Reading, OverflowIsReportedWithTheMessagesAndOnlyOnce)
{
    Connect({CHANNEL_CAN});
    CANOverflow = 1;
    Push(CHANNEL_CAN, Can7E8(1));
    Push(CHANNEL_CAN, Can7E8(2));
    uint32_t count = 5;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(CANOverflow, 0u);
    Push(CHANNEL_CAN, Can7E8(3));
    count = 5;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), STATUS_NOERROR);
    EXPECT_EQ(count, 1u);
}

// A pending overflow made every read of the empty queue return
// ERR_BUFFER_EMPTY after one poll instead of waiting, and was never told.
// It is told once, at once, and the next read waits its time-out.
TEST_F(Reading, OverflowWithAnEmptyQueueIsToldOnceAndAtOnce)
{
    Connect({CHANNEL_CAN});
    CANOverflow = 1;
    uint32_t count = 5;
    uint32_t start = fake::now();
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 100), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CANOverflow, 0u);
    // The call returns before its 100 ms time-out: an overflow with nothing queued is told without
    // waiting.
    EXPECT_LT(fake::now() - start, 100u);
    count = 5;
    start = fake::now();
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 100), ERR_BUFFER_EMPTY);
    // Now that the flag is clear, the same empty read waits out its whole time-out.
    EXPECT_GE(fake::now() - start, 100u);
}

TEST_F(Reading, OverflowNoticedAfterThePollWasHiddenByTheTimeOut)
{
    Connect({CHANNEL_CAN});
    CANOverflow = 1;
    SetFilter(0, JMSG_DEVICE_CAN, PASS, {0x00}, {0x00});
    fake::feed(PORT, Wire(Can7E8()));   // arrives during the call's poll, 16 ms in
    uint32_t count = 5;
    // Even with a zero time-out, the single poll takes in the fed frame. The overflow is reported
    // together with that frame.
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(CANOverflow, 0u);
}

TEST_F(Reading, KLineGraceAfterTimeoutSaturated)
{
    // The simulated interface answers the start command, and later sends the K-line piece after
    // the injected delay.
    sim::Device& dev = fake::attach_interface(PORT);
    ASSERT_EQ(JmsgSendCmd(JMSG_DEVICE_ISO9141, JMSG_DEV_START, JMSG_OBJ_DATA, 0, nullptr, 100), 0);
    Connect({CHANNEL_ISO9141});
    ISO9141NoChecksum = 1;
    // A full 12-byte piece leaves the message open, so the call keeps waiting for the rest.
    Push(CHANNEL_ISO9141, Record(KLINE_READ, 0, Bytes(12, 0x11)));
    // The last piece comes 2 s late; Timeout + 5000 must not wrap to 904 ms.
    dev.inject(sim::delay_reply(2000));
    ASSERT_TRUE(dev.kline_message({0x22, 0x33}, fake::now()));
    uint32_t count = 1;
    // The time-out lies near the top of the 32-bit range. The call must still wait out the 2 s
    // delay and join 12 + 2 bytes. No checksum is stripped, because ISO9141NoChecksum is 1.
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0xFFFFF000u), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].DataSize, 14u);
    EXPECT_GE(fake::now(), 2000u);
}

TEST_F(Reading, KLinePieceAfterTimeoutGetsFiveSecondsMore)
{
    Connect({CHANNEL_ISO9141});
    Push(CHANNEL_ISO9141, Record(KLINE_READ, 0, Bytes(12, 0x11)));
    uint32_t count = 1;
    uint32_t start = fake::now();
    // No piece follows the open 12-byte one. So the call waits its 100 ms time-out plus 5000 ms of
    // grace, 5100 to 5150 ms in all, and then reports an empty buffer.
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 100), ERR_BUFFER_EMPTY);
    EXPECT_GT(fake::now() - start, 5100u);
    EXPECT_LT(fake::now() - start, 5150u);
}

// CAN conversion.
struct CanCase {
    const char* name;
    JMSG record;
    // `rx_status` and `data` are the RxStatus and Data the conversion must produce for the record.
    uint32_t rx_status;
    Bytes data;
};

TEST_F(Reading, CanFrameConversion)
{
    const Bytes payload = {0x01, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11, 0x22};
    // 11-bit identifiers gain two leading zero bytes, and 29-bit ones keep their four bytes and
    // get CAN_29BIT_ID. Echoes add TX_MSG_TYPE. A bus-error record's two leading bytes become four
    // 0xFE bytes ahead of the rest.
    const CanCase cases[] = {
        {"11-bit", Record(CAN_READ, 0, Cat({{0x07, 0xE8}, payload})), 0, Cat({{0, 0, 0x07, 0xE8}, payload})},
        {"29-bit", Record(CAN_READ, JMSG_FLAG_29BIT, Cat({{0x18, 0xDA, 0xF1, 0x10}, payload})), CAN_29BIT_ID,
         Cat({{0x18, 0xDA, 0xF1, 0x10}, payload})},
        {"echo", Record(CAN_READ, JMSG_OBJ_TX_MSG, {0x07, 0xE0, 0x02}), TX_MSG_TYPE, {0, 0, 0x07, 0xE0, 0x02}},
        {"bus error", Record(CAN_READ, JMSG_FLAG_BUS_ERROR, {0x00, 0x00, 0x05, 0x06}), RX_STATUS_BUS_ERROR,
         {0xFE, 0xFE, 0xFE, 0xFE, 0x05, 0x06}},
        {"29-bit echo", Record(CAN_READ, (uint8_t)((uint8_t)JMSG_FLAG_29BIT | JMSG_OBJ_TX_MSG), {0x18, 0xDB, 0x33, 0xF1, 0x09}),
         CAN_29BIT_ID | TX_MSG_TYPE, {0x18, 0xDB, 0x33, 0xF1, 0x09}},
    };
    // CAN_ID_BOTH admits both identifier formats, so every row is delivered.
    Connect({CHANNEL_CAN}, CAN_ID_BOTH);
    for (const CanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Push(CHANNEL_CAN, c.record);
        uint32_t count = 1;
        // TxFlags is preset to 99 to show that the conversion writes 0 there rather than keeping
        // the caller's value.
        msgs[0].TxFlags = 99;
        ASSERT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)CHANNEL_CAN);
        EXPECT_EQ(msgs[0].RxStatus, c.rx_status);
        EXPECT_EQ(msgs[0].TxFlags, 0u);
        EXPECT_EQ(DataOf(msgs[0]), c.data);
        EXPECT_EQ(msgs[0].ExtraDataIndex, msgs[0].DataSize);
        // Worked from Record's default stamp 00 00 0A 17: the upper three bytes give 10 s, or
        // 10000 ms. The low byte 23 adds 23 * 500 / 115 = 100, for a total of 10100.
        EXPECT_EQ(msgs[0].Timestamp, 10100u);
    }
}

TEST_F(Reading, ProtocolIdIsTheChannelOnEveryBus)
{
    struct { uint32_t channel; uint8_t device; } buses[] = {
        {CHANNEL_MSCAN, JMSG_DEVICE_MSCAN}, {CHANNEL_SWCAN, JMSG_DEVICE_SWCAN}};
    for (auto b : buses) {
        Connect({b.channel});
        Push(b.channel, Record((uint8_t)(b.device | JMSG_DEV_READ), 0, {0x07, 0xE8, 0x01}));
        uint32_t count = 1;
        ASSERT_EQ(ReadMsgs(b.channel, msgs.data(), &count, 0), STATUS_NOERROR);
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)b.channel);
    }
}

TEST_F(Reading, IdentifierFormatSelection)
{
    // Each row gives the channel flags, then how many of one 11-bit frame and one 29-bit frame
    // must come out.
    struct { uint32_t flags; unsigned delivered_11; unsigned delivered_29; } cases[] = {
        {0, 1, 0}, {CAN_29BIT_ID, 0, 1}, {CAN_ID_BOTH, 1, 1}, {CAN_ID_BOTH | CAN_29BIT_ID, 1, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(c.flags);
        Connect({CHANNEL_CAN}, c.flags);
        Push(CHANNEL_CAN, Record(CAN_READ, 0, {0x07, 0xE8, 0x11}));
        Push(CHANNEL_CAN, Record(CAN_READ, JMSG_FLAG_29BIT, {0x18, 0xDA, 0xF1, 0x10, 0x29}));
        uint32_t count = 4;
        ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0);
        EXPECT_EQ(count, c.delivered_11 + c.delivered_29);
        // A frame of the format not chosen is still taken off the queue.
        EXPECT_EQ(QueueCount(CHANNEL_CAN), 0u);   // frames not taken are removed too
        if (count == 1) {
            // When only one frame comes out, its RxStatus shows which identifier format the flags
            // chose.
            EXPECT_EQ(msgs[0].RxStatus, c.delivered_29 ? (unsigned long)CAN_29BIT_ID : 0ul);
        }
    }
}

// The first record claims 40 bytes, more than its data array holds, and is dropped. The second
// lands in slot 0, and both leave the queue.
TEST_F(Reading, RecordLongerThanItsDataWasReadPastTheRecord)
{
    Connect({CHANNEL_CAN});
    JMSG bad = Can7E8();
    bad.size = 40;
    Push(CHANNEL_CAN, bad);
    Push(CHANNEL_CAN, Can7E8(0x55));
    uint32_t count = 2;
    EXPECT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(msgs[0].Data[4], 0x55);
    EXPECT_EQ(QueueCount(CHANNEL_CAN), 0u);
}

// With TimestampMsec exactly 1, the upper three stamp bytes are milliseconds. Otherwise they are
// seconds times 1000, plus the low byte's steps scaled by 500/115. Worked: 12 34 56 78 gives
// 0x123456 * 1000 + 120 * 500 / 115, which is 0x123456 * 1000 + 521.
TEST_F(Reading, TimestampRule)
{
    struct { Bytes stamp; uint8_t msec; uint32_t expected; } cases[] = {
        {{0x00, 0x00, 0x0A, 0x17}, 0, 10100},
        {{0x00, 0x00, 0x0A, 0x17}, 1, 10},
        {{0x00, 0x00, 0x00, 0xE5}, 0, 995},          // 229 steps: 229 * 500 / 115, cut
        {{0x12, 0x34, 0x56, 0x78}, 1, 0x123456},
        {{0x12, 0x34, 0x56, 0x78}, 0, 0x123456u * 1000u + 120u * 500u / 115u},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0xFFFFFFu * 1000u + 255u * 500u / 115u},   // 32-bit wrap
        {{0x00, 0x00, 0x0A, 0x17}, 2, 10100},        // only 1 means milliseconds
    };
    Connect({CHANNEL_CAN});
    for (auto c : cases) {
        TimestampMsec = c.msec;
        Push(CHANNEL_CAN, Record(CAN_READ, 0, {0x07, 0xE8}, c.stamp));
        uint32_t count = 1;
        ASSERT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 0), STATUS_NOERROR);
        EXPECT_EQ(msgs[0].Timestamp, (unsigned long)c.expected) << (int)c.msec;
    }
    TimestampMsec = 0;
}

// K-line assembly.
class KLine : public Reading {
protected:
    // Both K-line channels are connected. Pieces pushed to the ISO9141 queue are also read through
    // CHANNEL_ISO14230, as the first K-line test does.
    void SetUp() override
    {
        Reading::SetUp();
        Connect({CHANNEL_ISO9141, CHANNEL_ISO14230});
    }
    // The default stamp 00 00 01 00 reads as 1000 ms.
    static void Piece(const Bytes& data, uint8_t flags_type = 0, Bytes stamp = {0, 0, 1, 0})
    {
        Push(CHANNEL_ISO9141, Record(KLINE_READ, flags_type, data, stamp));
    }
    // A message in pieces of 12, with its checksum appended.
    static void Message(Bytes data, bool checksum = true)
    {
        // The checksum is the byte sum modulo 256, appended as the last byte.
        if (checksum) {
            uint8_t sum = 0;
            for (uint8_t b : data)
                sum = (uint8_t)(sum + b);
            data.push_back(sum);
        }
        size_t pos = 0;
        for (;;) {
            size_t n = std::min<size_t>(12, data.size() - pos);
            Piece(Bytes(data.begin() + pos, data.begin() + pos + n));
            pos += n;
            // A piece shorter than 12 bytes ends the message. A length that is a multiple of 12
            // therefore ends with an empty piece: 24 bytes go out as 12, 12 and 0.
            if (n < 12)
                break;
        }
    }
};

TEST_F(KLine, PiecesJoinedWithAndWithoutChecksum)
{
    // 26 body bytes plus the checksum make 27. They are sent as 12, 12 and 3, and only the last
    // piece carries the echo flag and stamp 3.
    Bytes body(26);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = (uint8_t)(0x40 + i);
    uint8_t sum = 0;
    for (uint8_t b : body)
        sum = (uint8_t)(sum + b);
    Bytes whole = Cat({body, {sum}});
    for (uint32_t no_checksum : {0u, 1u}) {
        SCOPED_TRACE(no_checksum);
        ISO9141NoChecksum = no_checksum;
        Piece(Bytes(whole.begin(), whole.begin() + 12), 0, {0, 0, 1, 0});
        Piece(Bytes(whole.begin() + 12, whole.begin() + 24), 0, {0, 0, 2, 0});
        Piece(Bytes(whole.begin() + 24, whole.end()), JMSG_OBJ_TX_MSG, {0, 0, 3, 0});
        uint32_t count = 1;
        ASSERT_EQ(ReadMsgs(CHANNEL_ISO14230, msgs.data(), &count, 0), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(msgs[0].ProtocolID, (unsigned long)CHANNEL_ISO14230);
        EXPECT_EQ(msgs[0].RxStatus, (unsigned long)TX_MSG_TYPE);   // the last piece's
        EXPECT_EQ(msgs[0].Timestamp, 3000u);                        // the last piece's
        // When the checksum is checked, it is dropped from the data but kept one byte past
        // DataSize. Without the check, all 27 bytes are data.
        EXPECT_EQ(DataOf(msgs[0]), no_checksum ? whole : body);
        EXPECT_EQ(msgs[0].ExtraDataIndex, msgs[0].DataSize);
        if (!no_checksum) {
            EXPECT_EQ(msgs[0].Data[msgs[0].ExtraDataIndex], sum);   // kept after the data
        }
    }
    ISO9141NoChecksum = 0;
}

TEST_F(KLine, BadChecksumDroppedAndSlotReused)
{
    MarkLastError();
    // This six-byte piece ends at once. Its last byte 0x00 is not the sum of the first five
    // (0x04), so the message is dropped and the following one takes slot 0.
    Piece({0x48, 0x6B, 0x10, 0x41, 0x00, 0x00});
    Message({0x48, 0x6B, 0x10, 0x41, 0x0D, 0x22});
    uint32_t count = 2;
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(LastError, "ISO9141/14230 Bad RX checksum");
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0x48, 0x6B, 0x10, 0x41, 0x0D, 0x22}));
}

// With the checksum checked a hidden piece would fail it anyway; without one
// only its flag keeps it from the application.
TEST_F(KLine, InitialisationReportAndHiddenMessagesAreNotDelivered)
{
    for (uint8_t no_checksum : {0, 1}) {
        SCOPED_TRACE(no_checksum ? "no checksum" : "checksum");
        ISO9141NoChecksum = no_checksum;
        // The three bytes of an initialisation report become the two keywords and the address;
        // they are stored, not delivered.
        Piece({0x08, 0x08, 0x33}, JMSG_FLAG_INIT_RESULT);
        Piece({0x01, 0x02}, JMSG_FLAG_HIDDEN);
        Message({0x48, 0x6B}, no_checksum == 0);
        uint32_t count = 3;
        EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0), STATUS_NOERROR);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(ISO9141Keyword1, 0x08);
        EXPECT_EQ(ISO9141Keyword2, 0x08);
        EXPECT_EQ(ISO9141Address, 0x33);
        EXPECT_EQ(DataOf(msgs[0]), (Bytes{0x48, 0x6B}));
    }
}

TEST_F(KLine, Filters)
{
    struct { const char* name; Bytes mask, pattern; uint8_t device; bool passes; } cases[] = {
        {"matching", {0xFF, 0xFF}, {0x48, 0x6B}, JMSG_DEVICE_ISO9141, true},
        {"not matching", {0xFF, 0xFF}, {0x48, 0x6C}, JMSG_DEVICE_ISO9141, false},
        {"another device's filter", {0xFF, 0xFF}, {0x48, 0x6C}, JMSG_DEVICE_CAN, true},
        {"mask beyond the message", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x48, 0x6B, 0x10, 0x41, 0x00}, JMSG_DEVICE_ISO9141, false},
        {"don't-care beyond the message", {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x48, 0x6B, 0, 0, 0, 0, 0},
         JMSG_DEVICE_ISO9141, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // Only slot 2 changes from row to row. The other slots keep what ClearState left.
        SetFilter(2, c.device, PASS, c.mask, c.pattern);
        jmsg_filter_pattern_msg[3] = jmsg_filter_pattern_msg[2];
        Message({0x48, 0x6B, 0x10, 0x41});   // 5 bytes with the checksum
        uint32_t count = 1;
        msgs[0].Data[5] = 0;                 // stale bytes beyond the message
        msgs[0].Data[6] = 0;
        ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0);
        EXPECT_EQ(count, c.passes ? 1u : 0u);
        // Every message leaves the queue, whether its filter passed it or not.
        EXPECT_EQ(QueueCount(CHANNEL_ISO9141), 0u);
    }
}

TEST_F(KLine, SecondFilterMatchesAfterAFirstThatDoesNot)
{
    // 0x48 fails slot 0 but matches slot 4; 0x81 matches slot 0; 0x99 matches neither and is
    // dropped. The survivors keep their queue order.
    SetFilter(0, JMSG_DEVICE_ISO9141, PASS, {0xFF}, {0x81});
    SetFilter(4, JMSG_DEVICE_ISO9141, BLOCK, {0xFF}, {0x48});   // the type is not looked at
    Message({0x48, 0x6B});
    Message({0x81, 0x6B});
    Message({0x99, 0x6B});
    uint32_t count = 3;
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(msgs[0].Data[0], 0x48);
    EXPECT_EQ(msgs[1].Data[0], 0x81);
}

TEST_F(KLine, MessageBeyondDataWasWrittenPastTheCallersSlot)
{
    ISO9141NoChecksum = 1;
    Bytes stream;
    // 345 full pieces (4140 bytes) and a last one: more than Data holds.
    for (int i = 0; i < 345; ++i) {
        Bytes w = Wire(Record(KLINE_READ, 0, Bytes(12, (uint8_t)i)));
        stream.insert(stream.end(), w.begin(), w.end());
    }
    Bytes tail = Wire(Record(KLINE_READ, 0, {0xAA, 0xBB}));
    Bytes next = Wire(Record(KLINE_READ, 0, {0x48, 0x6B, 0x10}));
    stream = Cat({stream, tail, next});
    fake::feed(PORT, stream);
    std::vector<PASSTHRU_MSG> two(2);
    // The second slot is filled with 0x5A so that any byte stored beyond the first slot shows.
    memset(&two[1], 0x5A, sizeof two[1]);
    uint32_t count = 1;
    // The oversized message is dropped, and the three-byte message after it is delivered within
    // the same call.
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, two.data(), &count, 1000), STATUS_NOERROR);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(DataOf(two[0]), (Bytes{0x48, 0x6B, 0x10}));
    const uint8_t* guard = (const uint8_t*)&two[1];
    for (size_t i = 0; i < sizeof two[1]; ++i)
        ASSERT_EQ(guard[i], 0x5A) << i;
    ISO9141NoChecksum = 0;
}

TEST_F(KLine, UnfinishedMessageIsLostAtTheEndOfTheCall)
{
    ISO9141NoChecksum = 1;
    Piece(Bytes(12, 0x11));
    uint32_t count = 1;
    // The open 12-byte piece is neither delivered nor kept past the call. The next call's lone
    // byte 0x22 therefore forms a message of its own.
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0), ERR_BUFFER_EMPTY);
    Piece({0x22});
    count = 1;
    EXPECT_EQ(ReadMsgs(CHANNEL_ISO9141, msgs.data(), &count, 0), STATUS_NOERROR);
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0x22}));
    ISO9141NoChecksum = 0;
}

// Frames sent by the simulated interface through the port reach the
// application.
TEST_F(Reading, FramesFromTheSimulatedInterface)
{
    sim::Device& dev = fake::attach_interface(PORT);
    ASSERT_EQ(JmsgSendCmd(JMSG_DEVICE_CAN, JMSG_DEV_START, JMSG_OBJ_DATA, 0, nullptr, 100), 0);
    Connect({CHANNEL_CAN}, CAN_ID_BOTH);
    SetFilter(0, JMSG_DEVICE_CAN, PASS, {0x00, 0x00}, {0x00, 0x00});
    sim::FrameOptions ext;
    ext.ext29 = true;
    // 115 steps put 115 in the low stamp byte. That is worth 115 * 500 / 115 = 500 ms, which the
    // Timestamp check adds to the upper bytes times 1000.
    ext.steps = 115;
    uint32_t t = fake::now();
    // Both frames are stamped t + 5. The 11-bit frame comes out with its identifier padded to four
    // bytes.
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_CAN, 0x7E8, {0x03, 0x41, 0x0D, 0x22}, t + 5));
    ASSERT_TRUE(dev.bus_frame(JMSG_DEVICE_CAN, 0x18DAF110, {0x02, 0x50, 0x01}, t + 5, ext));
    uint32_t count = 2;
    ASSERT_EQ(ReadMsgs(CHANNEL_CAN, msgs.data(), &count, 200), STATUS_NOERROR);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(DataOf(msgs[0]), (Bytes{0, 0, 0x07, 0xE8, 0x03, 0x41, 0x0D, 0x22}));
    EXPECT_EQ(DataOf(msgs[1]), (Bytes{0x18, 0xDA, 0xF1, 0x10, 0x02, 0x50, 0x01}));
    EXPECT_EQ(msgs[1].RxStatus, (unsigned long)CAN_29BIT_ID);
    EXPECT_EQ(msgs[1].Timestamp, (unsigned long)(dev.timestamp(t + 5, 115) >> 8) * 1000 + 500);
}

}  // namespace
