// The link's transmit side against fake COM ports: the bytes of each write,
// the 'C' traces, the one reopen-and-rewrite after a failed write, and
// batches larger than the staging buffer.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/transmit.h"
#include "include/j2534.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The fake COM port every test works on; SetUp registers it, points CommPortNum at it and opens it
// at CABLE_BAUD.
constexpr unsigned kPort = 5;

// Builds a record with every byte zeroed first, so unused data bytes are zero when the test
// compares records byte for byte. The timestamp is stored little-endian: 0x01020304 goes out as 04
// 03 02 01.
JMSG msg(uint8_t dev_op, uint8_t flags_type, Bytes data, uint8_t id = 0, uint32_t ts = 0)
{
    JMSG m;
    memset(&m, 0, sizeof m);
    m.id = id;
    m.size = (uint8_t)data.size();
    m.dev_op = dev_op;
    m.flags_type = flags_type;
    jmsg_put_le32(m.timestamp, ts);
    // An empty vector's data() need not be a usable pointer, so the copy is skipped when there are
    // no data bytes.
    if (!data.empty())
        memcpy(m.data, data.data(), data.size());
    return m;
}

// The wire bytes of a record: header and `size` data bytes.
Bytes wire(const JMSG& m)
{
    // Reads the record through its memory layout: the header bytes id, size, dev_op, flags_type
    // and timestamp, then `size` data bytes. A record with 12 data bytes gives 20 bytes.
    const uint8_t* p = (const uint8_t*)&m;
    return Bytes(p, p + JMSG_HEADER_SIZE + m.size);
}

std::string last_error()
{
    // ZorbGetLastError copies LastError into the caller's buffer, so the buffer is sized
    // DBG_TEXT_SIZE like the debug text.
    char text[DBG_TEXT_SIZE];
    ZorbGetLastError(text);
    return text;
}

// A trace line without its port and tick: "C (00000000) ...".
std::string trace_text(const std::string& line)
{
    // The three spaces end "C", the port and the tick. "C 5 77 (00000000) 00 02\r\n" keeps "C"
    // plus " (00000000) 00 02": the -2 drops the trailing CR LF.
    size_t first = line.find(' ');
    size_t second = line.find(' ', first + 1);
    size_t third = line.find(' ', second + 1);
    return line.substr(0, 1) + line.substr(third, line.size() - third - 2);
}

// Every test starts with the port open and the debug channel closed. Tests that loop over cases
// call SetUp again so each case gets fresh fakes and a fresh open.
class Transmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        // A baseline text, so a test can show that a send reported nothing by finding it
        // unchanged.
        strcpy(LastError, "No Error");
        // Cleared so a test can prove no trace text was formatted while the channel was closed.
        DbgBuffer[0] = '\0';
        // With no socket and winsock not started, the debug channel is closed until open_channel.
        debug_socket = INVALID_SOCKET;
        wsaStarted = 0;
        fake::add_port(kPort);
        // These two globals are what the reopen after a failed write uses, and CommBaudRate also
        // sets JmsgChunkBytes.
        CommPortNum = kPort;
        CommBaudRate = CABLE_BAUD;
        // The tests expect -1 here after a reopen fails, so the handle starts at that value.
        hCommPort = -1;
        ASSERT_EQ(com_open(&hCommPort, kPort, CABLE_BAUD, 8, 1, 0), 0);
    }
    void open_channel()
    {
        // The fake accepts the channel's connection; without this DbgChannelOpen would fail.
        fake::debug_listen(true);
        DbgChannelSetup();
        ASSERT_TRUE(DbgChannelOpen());
    }
    // The lines the debug channel received, with port and tick removed so results do not depend on
    // the clock.
    std::vector<std::string> traces()
    {
        std::vector<std::string> out;
        for (const auto& line : fake::debug_lines())
            out.push_back(trace_text(line));
        return out;
    }
};

// dev_op is the device's high nibble ORed with the operation's low nibble: 0xF0 with 2 gives 0xF2,
// and 0x10 with 0x30 gives 0x10. The size byte is the data length, and id and timestamp are zero.
TEST_F(Transmit, CommandBytesOnTheWire)
{
    struct Case {
        uint8_t device, operation, object_type;
        Bytes data;
        Bytes expected;
    };
    // 56 data bytes give size 0x38, and device 0x90 with operation 3 gives dev_op 0x93.
    Bytes setup(56);
    for (size_t i = 0; i < setup.size(); ++i)
        setup[i] = (uint8_t)i;
    Bytes setup_wire = {0x00, 0x38, 0x93, 0x07, 0, 0, 0, 0};
    setup_wire.insert(setup_wire.end(), setup.begin(), setup.end());
    const Case cases[] = {
        {0xF0, 2, 0x0D, {}, {0x00, 0x00, 0xF2, 0x0D, 0, 0, 0, 0}},
        {0xF0, 1, 0x00, {}, {0x00, 0x00, 0xF1, 0x00, 0, 0, 0, 0}},
        {0xD0, 3, 0x00, {0x01, 0x02}, {0x00, 0x02, 0xD3, 0x00, 0, 0, 0, 0, 0x01, 0x02}},
        {0x10, 0x30, 0x87, {}, {0x00, 0x00, 0x10, 0x87, 0, 0, 0, 0}},   // only the low nibble
        {0x90, 3, 0x07, setup, setup_wire},
    };
    for (const Case& c : cases) {
        // Cleared so each case's single write is checked alone.
        fake::clear_written(kPort);
        EXPECT_EQ(JmsgSendCmd(c.device, c.operation, c.object_type, (uint32_t)c.data.size(),
                              c.data.empty() ? nullptr : c.data.data(), JMSG_SEND_TIMEOUT),
                  STATUS_NOERROR);
        EXPECT_EQ(fake::writes(kPort), std::vector<Bytes>({c.expected}));
    }
}

// 255 data bytes is the largest accepted command: an 8-byte header plus 255 makes 263 bytes, with
// 0xFF in the size byte. A refused command never reaches the port, so write_calls stays at 1.
TEST_F(Transmit, CommandOfMoreThan255DataBytesIsRefused)
{
    Bytes data(256, 0xAB);
    EXPECT_EQ(JmsgSendCmd(0xE0, 3, 0x10, 255, data.data(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    ASSERT_EQ(fake::writes(kPort).size(), 1u);
    EXPECT_EQ(fake::writes(kPort)[0].size(), 263u);
    EXPECT_EQ(fake::writes(kPort)[0][1], 0xFF);

    EXPECT_EQ(JmsgSendCmd(0xE0, 3, 0x10, 256, data.data(), JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(last_error(), "JmsgSendCmd size 256 too large");
    EXPECT_EQ(JmsgSendCmd(0xE0, 3, 0x10, 4, nullptr, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(last_error(), "JmsgSendCmd null data");
    EXPECT_EQ(fake::write_calls(kPort), 1u);
}

TEST_F(Transmit, MessagesGoOutBackToBackInOneWrite)
{
    const JMSG batch[3] = {
        msg(0x23, 0x05, {}, 0, 0x64),
        msg(0x13, 0x14, {0x18, 0xDA, 0xF1, 0x10}, 7, 0x01020304),
        msg(0x23, 0x05, {0x07, 0xE0, 0x02, 0x10, 0x03, 0, 0, 0, 0, 0, 0, 0xAA}),
    };
    // Three records give 8 + 12 + 20 = 40 bytes, all in a single write.
    EXPECT_EQ(JmsgSendMsgs(batch, 3, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    Bytes expected;
    for (const JMSG& m : batch) {
        Bytes w = wire(m);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    ASSERT_EQ(fake::writes(kPort).size(), 1u);
    EXPECT_EQ(fake::writes(kPort)[0].size(), 40u);
    EXPECT_EQ(fake::writes(kPort)[0], expected);
    // The second record's header is id 7, size 4, dev_op 0x13, flags 0x14, then the timestamp
    // 0x01020304 in little-endian order.
    EXPECT_EQ(Bytes(expected.begin() + 8, expected.begin() + 16),
              Bytes({0x07, 0x04, 0x13, 0x14, 0x04, 0x03, 0x02, 0x01}));
}

// Passed as a single message, a long record of 136 data bytes goes out whole (8 + 136 = 144
// bytes). Its trace shows size 0x88 and only the first 32 data bytes.
TEST_F(Transmit, LongMessageIsWrittenWholeAndTracedWith32DataBytes)
{
    open_channel();
    JMSG_L block;
    memset(&block, 0, sizeof block);
    block.size = 136;
    block.dev_op = 0xE3;
    for (int i = 0; i < 136; ++i)
        block.data[i] = (uint8_t)i;
    EXPECT_EQ(JmsgSendMsgs((const JMSG*)&block, 1, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    ASSERT_EQ(fake::writes(kPort).size(), 1u);
    const uint8_t* p = (const uint8_t*)&block;
    EXPECT_EQ(fake::writes(kPort)[0], Bytes(p, p + 144));
    std::string expected = "C (00000000) 00 88 E3 00";
    for (int i = 0; i < 32; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", i);
        expected += hex;
    }
    EXPECT_EQ(traces(), std::vector<std::string>({expected}));
}

TEST_F(Transmit, TracesOnlyWhileTheDebugChannelIsOpen)
{
    const uint8_t dio[2] = {0x01, 0x02};
    EXPECT_EQ(JmsgSendCmd(0xD0, 3, 0, 2, dio, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    // While the channel is closed, a send makes no socket call and formats no trace text.
    EXPECT_EQ(fake::socket_calls(), 0u);
    EXPECT_STREQ(DbgBuffer, "");

    open_channel();
    // The tick of 77 shows up in the raw line after the port number 5.
    fake::advance(77);
    EXPECT_EQ(JmsgSendCmd(0xD0, 3, 0, 2, dio, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    const JMSG batch[2] = {msg(0x11, 0x00, {}), msg(0x13, 0x04, {0x07, 0xDF}, 3, 1000)};
    EXPECT_EQ(JmsgSendMsgs(batch, 2, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    EXPECT_EQ(fake::debug_lines()[0], "C 5 77 (00000000) 00 02 D3 00 01 02\r\n");
    // A trace is the timestamp's raw bytes in brackets and then the header and data. 1000 is
    // 0x3E8, shown as E8030000.
    EXPECT_EQ(traces(), std::vector<std::string>({"C (00000000) 00 02 D3 00 01 02",
                                                  "C (00000000) 00 00 11 00",
                                                  "C (E8030000) 03 02 13 04 07 DF"}));
    EXPECT_EQ(last_error(), "No Error");
}

// "(00000000) 00 50 E3 10" has 22 characters, and 80 data bytes add 240 more: 262 in all, cut to
// 239. With 72 data bytes the length is 22 + 216 = 238, so it fits.
TEST_F(Transmit, TraceIsCutAt239Characters)
{
    open_channel();
    Bytes data(80);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (uint8_t)(0xA0 + i % 16);
    std::string full = "(00000000) 00 50 E3 10";
    for (uint8_t b : data) {
        char hex[4];
        snprintf(hex, sizeof hex, " %02X", b);
        full += hex;
    }
    EXPECT_EQ(JmsgSendCmd(0xE0, 3, 0x10, 80, data.data(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    // DbgBuffer holds the text without the "C " that the channel line adds.
    EXPECT_EQ(std::string(DbgBuffer), full.substr(0, 239));
    EXPECT_EQ(traces(), std::vector<std::string>({"C " + full.substr(0, 239)}));

    // 72 data bytes still fit whole.
    EXPECT_EQ(JmsgSendCmd(0xE0, 3, 0x10, 72, data.data(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    EXPECT_EQ(strlen(DbgBuffer), 238u);
}

// A single failed write, {1, false}, still ends in success. The failure is left in LastError, the
// port is opened twice at the same rate, and the rewrite is the only recorded write.
TEST_F(Transmit, FailedWriteIsRepairedByReopenAndRewrite)
{
    struct Case {
        const char* text;
        int32_t (*send)();
    };
    const Case cases[] = {
        {"JmsgSendCmd com_write returned -32001, retry",
         [] { return JmsgSendCmd(0xF0, 2, 0x0D, 0, nullptr, JMSG_SEND_TIMEOUT); }},
        {"JmsgSendMsgs com_write returned -32001, retry",
         [] {
             const JMSG m = msg(0xF2, 0x0D, {});
             return JmsgSendMsgs(&m, 1, JMSG_SEND_TIMEOUT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        fake::fail_write(kPort, {1, false});
        EXPECT_EQ(c.send(), STATUS_NOERROR);
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(fake::write_calls(kPort), 2u);
        EXPECT_EQ(fake::writes(kPort), std::vector<Bytes>({{0x00, 0x00, 0xF2, 0x0D, 0, 0, 0, 0}}));
        EXPECT_EQ(fake::open_count(kPort), 2u);
        EXPECT_EQ(fake::baud(kPort), CABLE_BAUD);
        EXPECT_TRUE(fake::port_is_open(kPort));
        EXPECT_GE(hCommPort, 0);
    }
}

// The first write fails because port 5 is gone. The reopen then uses CommPortNum 9 and
// BLUETOOTH_BAUD, not the port and rate first opened.
TEST_F(Transmit, ReopenUsesThePortNumberAndRateInUse)
{
    fake::add_port(9);
    CommPortNum = 9;
    CommBaudRate = BLUETOOTH_BAUD;
    fake::remove_port(kPort);   // the write fails: the port is gone
    EXPECT_EQ(JmsgSendCmd(0xF0, 2, 0x08, 0, nullptr, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    EXPECT_EQ(fake::writes(9).size(), 1u);
    EXPECT_EQ(fake::baud(9), BLUETOOTH_BAUD);
}

// When the reopen fails there is no second write, the handle is -1 and the port stays closed.
TEST_F(Transmit, FailedReopenGivesUpWithoutASecondWrite)
{
    fake::fail_write(kPort, {1, false});
    fake::fail_open(kPort, {1, false});
    EXPECT_EQ(JmsgSendCmd(0xF0, 2, 0x0D, 0, nullptr, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(fake::write_calls(kPort), 1u);
    EXPECT_EQ(last_error(), "JmsgSendCmd com_write returned -32001, retry");
    EXPECT_EQ(hCommPort, -1);
    EXPECT_FALSE(fake::port_is_open(kPort));
}

// An open that succeeds but then fails in GetCommState leaves the port closed and the handle at
// -1, as if it had never opened.
TEST_F(Transmit, ReopenFailingAfterTheOpenDoesNotHoldThePort)
{
    fake::fail_write(kPort, {1, false});
    fake::fail_state(kPort, {1, false});   // the reopen's GetCommState
    EXPECT_EQ(JmsgSendCmd(0xF0, 2, 0x0D, 0, nullptr, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(fake::write_calls(kPort), 1u);
    EXPECT_EQ(hCommPort, -1);
    EXPECT_FALSE(fake::port_is_open(kPort));
}

// A persistent fault fails both the write and the rewrite. After these two calls the send returns
// ERR_FAILED.
TEST_F(Transmit, SecondFailedWriteEndsWithoutAThirdAttempt)
{
    fake::fail_write(kPort, {1, true});
    const JMSG m = msg(0xF2, 0x0D, {});
    EXPECT_EQ(JmsgSendMsgs(&m, 1, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(fake::write_calls(kPort), 2u);
    EXPECT_EQ(last_error(), "JmsgSendMsgs com_write returned -32001, retry");
}

// Every write carries whole messages and no more than the line carries within
// the port's write time-out at the rate in use.
TEST_F(Transmit, BatchGoesOutInChunksTheLineCarriesWithinTheWriteTimeout)
{
    struct Case {
        uint32_t baud;
        uint32_t chunk;        // JmsgChunkBytes
        // Each chunk holds the whole 20-byte records that fit. 18750 / 20 rounds down to 937
        // records, which is 18740 bytes. 2880 bytes is exactly 144 records, and 263 bytes takes 13
        // records, 260 bytes.
        size_t first_write;    // whole 20-byte messages that fit
    };
    const Case cases[] = {{CABLE_BAUD, 18750, 18740}, {BLUETOOTH_BAUD, 2880, 2880}, {9600, 263, 260}};
    std::vector<JMSG> batch(JMSG_MAX_BATCH, msg(0x13, 0x05, Bytes(12, 0x5A)));
    Bytes expected;
    for (const JMSG& m : batch) {
        Bytes w = wire(m);
        expected.insert(expected.end(), w.begin(), w.end());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        fake::clear_written(kPort);
        CommBaudRate = c.baud;
        // JmsgChunkBytes depends on CommBaudRate, which this loop changes for each case.
        EXPECT_EQ(JmsgChunkBytes(), c.chunk);
        EXPECT_EQ(JmsgSendMsgs(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
        auto writes = fake::writes(kPort);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes[0].size(), c.first_write);
        Bytes all;
        for (const auto& w : writes) {
            EXPECT_LE(w.size(), (size_t)c.chunk);
            // Neither chunk limit splits a record across writes.
            EXPECT_EQ(w.size() % JMSG_RECORD_SIZE, 0u);
            all.insert(all.end(), w.begin(), w.end());
        }
        EXPECT_EQ(all, expected);
    }
}

TEST_F(Transmit, ChunksOfMixedSizesAreFullAndInOrder)
{
    std::vector<JMSG> batch;
    Bytes expected;
    for (uint32_t i = 0; i < 2600; ++i) {
        // Data lengths cycle from 0 to 12, so records are 8 to 20 bytes long and the chunk edges
        // land in varied places.
        batch.push_back(msg(0x13, 0x05, Bytes(i % 13, (uint8_t)i), 0, i));
        Bytes w = wire(batch.back());
        expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(JmsgSendMsgs(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    auto writes = fake::writes(kPort);
    ASSERT_GE(writes.size(), 2u);
    Bytes all;
    for (size_t w = 0; w < writes.size(); ++w) {
        EXPECT_LE(writes[w].size(), (size_t)JmsgChunkBytes());
        // Every chunk but the last is full: the next message would not fit.
        if (w + 1 < writes.size()) {
            // writes[w + 1][1] is the size byte of the next write's first record, so this checks
            // that that record would have pushed the chunk past its limit.
            EXPECT_GT(writes[w].size() + JMSG_HEADER_SIZE + writes[w + 1][1], (size_t)JmsgChunkBytes());
        }
        all.insert(all.end(), writes[w].begin(), writes[w].end());
    }
    EXPECT_EQ(all, expected);
}

// The largest batch (1000 messages of 12 data bytes, 20000 bytes) needs 267 ms
// of line time at 750000 bit/s, more than the 250 ms write time-out: written
// at once, its tail was cut off and taken as sent.
TEST_F(Transmit, StagingWriteLongerThanTheWriteTimeoutLosesItsTail)
{
    // The fake's line takes time per byte, and that moves the virtual clock.
    fake::pace_line(kPort, true);
    std::vector<JMSG> batch;
    Bytes expected;
    for (uint32_t i = 0; i < JMSG_MAX_BATCH; ++i) {
        batch.push_back(msg(0x13, 0x05, Bytes(12, (uint8_t)i), 0, i));
        Bytes w = wire(batch.back());
        expected.insert(expected.end(), w.begin(), w.end());
    }
    uint32_t sent = 0;
    EXPECT_EQ(JmsgSendMsgsCounted(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT, &sent),
              STATUS_NOERROR);
    EXPECT_EQ(sent, JMSG_MAX_BATCH);
    Bytes all;
    for (const auto& w : fake::writes(kPort))
        all.insert(all.end(), w.begin(), w.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(fake::write_calls(kPort), 2u);   // no write was cut short
    // At 75 bytes per ms, 18740 bytes take 250 ms and the remaining 1260 bytes take about 17 ms.
    EXPECT_EQ(fake::now(), 250u + 17u);   // 18740 bytes, then 1260
    EXPECT_EQ(last_error(), "No Error");
}

// A write the time-out ends early (CTS held off, a slow line) says so only in
// its count: taken as complete, the rest of the batch was lost and the
// interface's stream cut in mid-message.
TEST_F(Transmit, ShortWriteLosesTheTailAndCutsTheStream)
{
    struct Case {
        const char* name;
        uint32_t accept;        // bytes the short write takes
    };
    const Case cases[] = {{"CTS held off: nothing goes out", 0},
                          {"cut in mid-message", 7003},
                          {"cut at a message boundary", 7000}};
    std::vector<JMSG> batch;
    Bytes expected;
    for (uint32_t i = 0; i < JMSG_MAX_BATCH; ++i) {
        batch.push_back(msg(0x23, 0x05, Bytes(12, (uint8_t)(i * 7)), 0, i));
        Bytes w = wire(batch.back());
        expected.insert(expected.end(), w.begin(), w.end());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The first write takes only `accept` bytes and uses up the write time-out. The sender
        // writes the rest of that chunk and then the last chunk, three writes in all.
        fake::short_write(kPort, {1, false}, c.accept);
        EXPECT_EQ(JmsgSendMsgs(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
        auto writes = fake::writes(kPort);
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].size(), c.accept);
        // The short write and its remainder together make one full chunk of whole 20-byte records,
        // even when the cut falls inside a record.
        EXPECT_EQ(writes[0].size() + writes[1].size(), (size_t)JmsgChunkBytes() / 20 * 20);
        Bytes all;
        for (const auto& w : writes)
            all.insert(all.end(), w.begin(), w.end());
        EXPECT_EQ(all, expected);
        EXPECT_EQ(fake::now(), (uint32_t)COM_WRITE_TIMEOUT_MS);
    }

    // A command, too, writes its unsent tail.
    SetUp();
    fake::short_write(kPort, {1, false}, 3);
    EXPECT_EQ(JmsgSendCmd(0xF0, 2, 0x0D, 0, nullptr, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    // The 8-byte command is accepted 3 bytes at a time here, and its other 5 bytes follow in a
    // second write.
    EXPECT_EQ(fake::writes(kPort), std::vector<Bytes>({{0x00, 0x00, 0xF2}, {0x0D, 0, 0, 0, 0}}));
}

// The reopen-and-rewrite after a failed write wrote the whole buffer again,
// repeating bytes that had already gone out.
TEST_F(Transmit, RewriteAfterAFailedWriteRepeatsBytesAlreadySent)
{
    std::vector<JMSG> batch;
    Bytes expected;
    for (uint32_t i = 0; i < 300; ++i) {
        batch.push_back(msg(0x13, 0x05, Bytes(8, (uint8_t)i), 0, i));
        Bytes w = wire(batch.back());
        expected.insert(expected.end(), w.begin(), w.end());
    }
    // The first write takes 1000 bytes and the second one fails. After the reopen, the third write
    // carries on from byte 1000, so the joined writes equal the batch with nothing repeated.
    fake::short_write(kPort, {1, false}, 1000);
    fake::fail_write(kPort, {2, false});
    EXPECT_EQ(JmsgSendMsgs(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    EXPECT_EQ(last_error(), "JmsgSendMsgs com_write returned -32001, retry");
    EXPECT_EQ(fake::open_count(kPort), 2u);
    EXPECT_EQ(fake::write_calls(kPort), 3u);
    Bytes all;
    for (const auto& w : fake::writes(kPort))
        all.insert(all.end(), w.begin(), w.end());
    EXPECT_EQ(all, expected);
}

// A line that keeps taking only part of each write: once the chunk's time
// (line time plus the hold allowance) is up, the rest is a failed write, and
// the count names the messages that went out whole.
TEST_F(Transmit, LineThatNeverClearsIsAFailedWrite)
{
    std::vector<JMSG> batch(100, msg(0x13, 0x05, Bytes(12, 0x11)));   // 2000 bytes, 27 ms
    // Each write takes 50 bytes in 250 ms. Writes start at 0, 250 and 500 ms, all inside 527 ms,
    // so 150 bytes go out: 7 whole 20-byte records. The other 1850 bytes are reported unsent.
    fake::short_write(kPort, {1, true}, 50);
    uint32_t sent = 99;
    EXPECT_EQ(JmsgSendMsgsCounted(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT, &sent),
              ERR_FAILED);
    // Writes of 250 ms each until 27 + 500 ms have passed: 3 writes, 150 bytes.
    EXPECT_EQ(fake::write_calls(kPort), 3u);
    EXPECT_EQ(sent, 7u);
    EXPECT_EQ(last_error(), "JmsgSendMsgs com_write timed out, 1850 of 2000 bytes not sent");
    // A timed-out write leaves the port open, with no reopen.
    EXPECT_GE(hCommPort, 0);

    SetUp();
    fake::short_write(kPort, {1, true}, 0);
    EXPECT_EQ(JmsgSendCmd(0xF0, 2, 0x0D, 0, nullptr, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(last_error(), "JmsgSendCmd com_write timed out, 8 of 8 bytes not sent");
    EXPECT_EQ(fake::now(), 3u * COM_WRITE_TIMEOUT_MS);
}

TEST_F(Transmit, ArrayRecordCarryingMoreThan12BytesIsRefused)
{
    // In a batch of two, a record of 13 data bytes is refused before anything is written, and the
    // error names its index. A lone long record, as in the test at 154, is accepted.
    JMSG batch[2] = {msg(0x13, 0x05, {1, 2}), msg(0x13, 0x05, {})};
    batch[1].size = 13;
    EXPECT_EQ(JmsgSendMsgs(batch, 2, JMSG_SEND_TIMEOUT), ERR_FAILED);
    EXPECT_EQ(fake::write_calls(kPort), 0u);
    EXPECT_EQ(last_error(), "JmsgSendMsgs message 1 size 13 too large");
    EXPECT_EQ(JmsgSendMsgs(nullptr, 1, JMSG_SEND_TIMEOUT), ERR_FAILED);
    // A null array with a count of zero has nothing to send and succeeds.
    EXPECT_EQ(JmsgSendMsgs(nullptr, 0, JMSG_SEND_TIMEOUT), STATUS_NOERROR);
    EXPECT_EQ(fake::write_calls(kPort), 0u);
}

// A write fault moved from the first write onwards over a batch of three
// chunks: every run ends in 0 or 7, never stages past the buffer, and what
// reached the port is always the batch or a prefix of whole chunks.
TEST_F(Transmit, WriteFaultSweepOverAChunkedBatch)
{
    std::vector<JMSG> batch;
    Bytes expected;
    // 2010 records of 20 bytes make 40200 bytes, three chunks at CABLE_BAUD.
    for (uint32_t i = 0; i < 2 * JMSG_MAX_BATCH + 10; ++i) {
        batch.push_back(msg(0x23, 0x05, Bytes(12, (uint8_t)(i >> 3)), 0, i));
        Bytes w = wire(batch.back());
        expected.insert(expected.end(), w.begin(), w.end());
    }
    for (bool persistent : {false, true}) {
        // n moves the fault one write later each run. The loop stops at the first run that made
        // fewer than n write calls, which must be a clean run of three writes.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "fault at write " << n << (persistent ? ", persistent" : ""));
            SetUp();
            fake::fail_write(kPort, {n, persistent});
            int32_t rc = JmsgSendMsgs(batch.data(), (uint32_t)batch.size(), JMSG_SEND_TIMEOUT);
            ASSERT_TRUE(rc == STATUS_NOERROR || rc == ERR_FAILED) << rc;
            Bytes all;
            for (const auto& w : fake::writes(kPort)) {
                EXPECT_LE(w.size(), (size_t)JMSG_STAGING_SIZE);
                EXPECT_EQ(w.size() % JMSG_RECORD_SIZE, 0u);
                all.insert(all.end(), w.begin(), w.end());
            }
            // The fault fired only if the run got as far as write n.
            bool fired = fake::write_calls(kPort) >= (unsigned)n;
            if (rc == STATUS_NOERROR) {
                EXPECT_EQ(all, expected);
                EXPECT_TRUE(!persistent || !fired);
            } else {
                EXPECT_TRUE(persistent);
                // A failed run wrote a prefix of the batch made of whole records, and never the
                // whole batch.
                EXPECT_EQ(Bytes(expected.begin(), expected.begin() + (long)all.size()), all);
                EXPECT_LT(all.size(), expected.size());
                EXPECT_EQ(last_error(), "JmsgSendMsgs com_write returned -32001, retry");
            }
            EXPECT_GE(hCommPort, 0);
            EXPECT_TRUE(fake::port_is_open(kPort));
            if (!fired) {
                EXPECT_EQ(fake::write_calls(kPort), 3u);
                break;
            }
        }
    }
}

}  // namespace
