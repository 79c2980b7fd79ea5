// The device model against wire bytes: each request and the exact answer, the
// framing of the host's stream (any split, module commands, a gap), channel
// state, bus traffic and reports with their time stamps.
#include "sim/device.h"

#include <gtest/gtest.h>

#include "tests/sim/wire.h"

using wire::hex;
using wire::msg;
using wire::to_hex;
using wire::operator+;

namespace {

// An interface with a little memory content and a digital line set, at time 0.
class DeviceTest : public ::testing::Test {
protected:
    // Every test on this fixture starts from the options in make_options and with 11 22 33 44 at
    // 0x100 to 0x103. The memory-read rows and the dropped-write test read these bytes back.
    DeviceTest() : dev(make_options())
    {
        const uint8_t pattern[] = {0x11, 0x22, 0x33, 0x44};
        dev.memory_write(0x100, pattern, sizeof pattern);
    }
    static sim::Options make_options()
    {
        sim::Options o;
        o.dio[2] = 1;
        o.adc[3] = 0x1234;
        return o;
    }
    // Only output due by `now` is taken. A reply held back by an injected delay would be missing
    // from the returned text.
    std::string exchange(const std::vector<uint8_t>& host, uint32_t now = 0)
    {
        dev.host_write(host, now);
        return to_hex(dev.take_output(now));
    }
    sim::Device dev;
};

// `host` and `answer` are hex text parsed by wire::hex, and `what` labels a failing row. A row
// whose answer is blank expects the interface to send no bytes at all.
struct Exchange {
    const char* what;
    const char* host;
    const char* answer;
};

// Host message -> the interface's bytes (time stamp 0 at time 0).
const Exchange kExchanges[] = {
    {"version request", "00 00 F2 0D 00000000", "00 02 F2 0D 00 00 00 00 35 3C"},
    {"revision request", "00 00 F2 08 00000000", "00 03 F2 08 00 00 00 00 00 00 02"},
    {"stop message is silent", "00 00 F1 00 00000000", ""},
    {"update mode is silent", "00 00 F0 0C 00000000", ""},
    {"battery voltage", "00 01 B2 00 00000000 01", "00 03 B2 00 00 00 00 00 01 D8 04"},
    {"configured analogue input", "00 01 B2 00 00000000 03", "00 03 B2 00 00 00 00 00 03 34 12"},
    {"analogue input beyond the table", "00 01 B2 00 00000000 10", ""},
    {"digital line read", "00 01 D2 00 00000000 02", "00 02 D2 00 00 00 00 00 02 01"},
    {"digital line write is unanswered", "00 02 D3 00 00000000 01 01", ""},
    {"programming voltage is unanswered", "00 04 C3 07 00000000 E0 2E 0D 00", ""},
    {"memory read", "00 09 E2 00 00000000 00 00 01 00 00 00 00 04 00",
     "00 04 E2 00 00 00 00 00 11 22 33 44"},
    {"memory read with the application's flags", "00 09 E2 07 00000000 00 00 01 02 00 00 00 02 00",
     "00 02 E2 00 00 00 00 00 33 44"},
    {"memory read of erased memory", "00 09 E2 00 00000000 00 00 30 00 00 00 00 02 00",
     "00 02 E2 00 00 00 00 00 FF FF"},
    {"memory read across the end of memory", "00 09 E2 00 00000000 00 03 FF FF 00 00 00 02 00",
     "00 02 E2 00 00 00 00 00 FF FF"},
    {"memory read of length 0", "00 09 E2 00 00000000 00 00 01 00 00 00 00 00 00", ""},
    {"memory read of length 129", "00 09 E2 00 00000000 00 00 01 00 00 00 00 81 00", ""},
    {"memory write answered with the bytes written",
     "00 12 E3 10 00000000 00 00 02 00 00 00 00 02 AA BB 00 00 00 00 00 00 00 00",
     "00 02 E2 00 00 00 00 00 AA BB"},
    {"memory write to unmapped memory shows erased bytes",
     "00 11 E3 10 00000000 00 10 00 00 00 00 00 01 5A 00 00 00 00 00 00 00 00",
     "00 01 E2 00 00 00 00 00 FF"},
    {"memory write shorter than its length", "00 09 E3 10 00000000 00 00 02 00 00 00 00 02 AA", ""},
    {"image block outside update mode", "00 0A E3 00 00000000 00 00 20 00 00 00 00 02 01 02", ""},
    {"finish outside update mode", "00 08 E0 00 00000000 00 00 20 00 00 00 00 80", ""},
    {"channel start", "00 00 10 00 00000000", ""},
    {"device code without a device", "00 00 52 00 00000000", ""},
    {"unknown object of the interface", "00 00 F2 07 00000000", ""},
};

// Each row gets a device built the same way as the fixture. A memory write row changes memory that
// later read rows look at, so sharing `dev` would make answers depend on row order.
TEST_F(DeviceTest, EachRequestGetsItsExactAnswer)
{
    for (const Exchange& e : kExchanges) {
        sim::Device fresh(make_options());
        const uint8_t pattern[] = {0x11, 0x22, 0x33, 0x44};
        fresh.memory_write(0x100, pattern, sizeof pattern);
        fresh.host_write(hex(e.host), 0);
        // Both sides go through to_hex, so a mismatch prints as readable bytes.
        EXPECT_EQ(to_hex(fresh.take_output(0)), to_hex(hex(e.answer))) << e.what;
    }
}

// Messages here are an 8-byte header (id, size, device and operation, flags and object, 4-byte
// time stamp) followed by `size` data bytes. The version answer is 00 02 F2 0D, the stamp, then 35
// 3C.
TEST_F(DeviceTest, AnswersCarryTheTimeStampMostSignificantByteFirst)
{
    // 1234 ms = 0x4D2: upper 24 bits milliseconds, low byte sub-millisecond steps.
    EXPECT_EQ(exchange(wire::VERSION_REQUEST, 1234), "00 02 F2 0D 00 04 D2 00 35 3C");
    // 229 is 0xE5, so the sub-millisecond step count lands unchanged in the low byte: 0x0004D200 +
    // 0xE5.
    EXPECT_EQ(dev.timestamp(1234, 229), 0x0004D2E5u);
    EXPECT_EQ(dev.timestamp(1234, 250), 0x0004D2E5u) << "steps beyond 229 are clamped";
    // The millisecond count wraps at 24 bits.
    EXPECT_EQ(dev.timestamp(0x01000005), 0x00000500u);
}

TEST_F(DeviceTest, ResetTimerRestartsTheTimeStamps)
{
    // A write to device F0 with flags 0x20 restarts the clock at 5000 ms. The request at 5010 is
    // stamped 10 ms, which is 0x0A in the millisecond bytes.
    dev.host_write(msg(0xF3, 0x20), 5000);
    EXPECT_EQ(exchange(wire::VERSION_REQUEST, 5010), "00 02 F2 0D 00 00 0A 00 35 3C");
    EXPECT_FALSE(dev.loopback()) << "RESET_TIMER leaves the options alone";
}

// Several requests in one stream, cut in two at every byte position, and fed
// byte by byte: the answers are always the same.
TEST_F(DeviceTest, MessagesSplitAtEveryBytePositionAreAnsweredTheSame)
{
    // The stream holds six messages: version, revision, battery, a memory write of AA BB, a memory
    // read of 0x100, and stop. Stop is silent, so five answers are expected. The write's address
    // differs from the read's, so the read still returns the fixture pattern.
    const std::vector<uint8_t> stream =
        wire::VERSION_REQUEST + wire::REVISION_REQUEST + hex("00 01 B2 00 00000000 01") +
        hex("00 12 E3 10 00000000 00 00 02 00 00 00 00 02 AA BB 00 00 00 00 00 00 00 00") +
        hex("00 09 E2 00 00000000 00 00 01 00 00 00 00 04 00") + wire::STOP_MESSAGE;
    const std::string expected =
        "00 02 F2 0D 00 00 00 00 35 3C 00 03 F2 08 00 00 00 00 00 00 02 "
        "00 03 B2 00 00 00 00 00 01 D8 04 00 02 E2 00 00 00 00 00 AA BB "
        "00 04 E2 00 00 00 00 00 11 22 33 44";
    // `cut` runs from 0 to the full size inclusive, so an empty first write and an empty second
    // write are both covered. Each cut uses a fresh device, so its counters start at zero.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        sim::Device d(make_options());
        const uint8_t pattern[] = {0x11, 0x22, 0x33, 0x44};
        d.memory_write(0x100, pattern, sizeof pattern);
        d.host_write(stream.data(), cut, 0);
        d.host_write(stream.data() + cut, stream.size() - cut, 0);
        EXPECT_EQ(to_hex(d.take_output(0)), expected) << "cut at " << cut;
        // The silent stop message is still counted as a host message, which gives six.
        EXPECT_EQ(d.counters().host_messages, 6u);
    }
    // The fixture device is fed one byte per call as a third way of splitting the same stream.
    for (uint8_t b : stream) dev.host_write(&b, 1, 0);
    EXPECT_EQ(to_hex(dev.take_output(0)), expected) << "byte by byte";
}

TEST_F(DeviceTest, OutputIsHandedOutInPiecesOfAnySize)
{
    dev.host_write(wire::VERSION_REQUEST + wire::REVISION_REQUEST, 0);
    // 21 is the 10-byte version answer plus the 11-byte revision answer.
    EXPECT_EQ(dev.output_pending(), 21u);
    std::vector<uint8_t> got;
    uint8_t piece[3];
    while (size_t n = dev.read_output(piece, sizeof piece, 0)) got.insert(got.end(), piece, piece + n);
    EXPECT_EQ(to_hex(got), "00 02 F2 0D 00 00 00 00 35 3C 00 03 F2 08 00 00 00 00 00 00 02");
    EXPECT_EQ(dev.output_pending(), 0u);
}

// The Bluetooth module's command bytes never reach the interface's framing.
TEST_F(DeviceTest, ModuleCommandsAreSwallowedAndFramingStaysInStep)
{
    // In each case the last write is the line after which the module is expected to have left
    // command mode. The version request that follows must then be framed from its first byte,
    // which shows that no '$' or command byte was taken as part of a message header.
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> writes;
    };
    const std::vector<uint8_t> dollars = {'$', '$', '$'};
    const Case cases[] = {
        {"connect", {dollars, {'C', '\r'}}},
        {"restart", {dollars, {'R', ',', '1', '\r'}}},
        {"escape split over writes", {{'$'}, {'$', '$'}, {'C', '\r'}}},
        {"escape and command in one write", {{'$', '$', '$', 'C', '\r'}}},
        {"escape repeated in command mode", {dollars, dollars, {'R', ',', '1', '\r'}}},
        {"other command lines stay in command mode", {dollars, {'D', '\r', '\n'}, {'-', '-', '-', '\r'}}},
    };
    for (const Case& c : cases) {
        sim::Device d;
        for (const auto& w : c.writes) d.host_write(w, 0);
        EXPECT_FALSE(d.module_command_mode()) << c.what;
        EXPECT_EQ(d.output_pending(), 0u) << c.what;
        d.host_write(wire::VERSION_REQUEST, 0);
        EXPECT_EQ(to_hex(d.take_output(0)), "00 02 F2 0D 00 00 00 00 35 3C") << c.what;
    }
}

TEST_F(DeviceTest, InModuleCommandModeHostMessagesDoNotReachTheInterface)
{
    // After '$$$' the module is in command mode, and the version request bytes that follow are
    // swallowed without an answer.
    dev.host_write({'$', '$', '$'}, 0);
    EXPECT_TRUE(dev.module_command_mode());
    dev.host_write(wire::VERSION_REQUEST, 0);
    EXPECT_EQ(dev.output_pending(), 0u);
    // The leading '\r' ends the line formed by the swallowed request bytes. "C\r" then leaves
    // command mode, so the next request is answered.
    dev.host_write({'\r', 'C', '\r'}, 0);
    EXPECT_EQ(exchange(wire::VERSION_REQUEST), "00 02 F2 0D 00 00 00 00 35 3C");
}

// A host that dies in mid-message: after a quiet gap the next message is
// read from its first byte.
TEST_F(DeviceTest, PartialMessageIsDroppedAfterAGap)
{
    // Five of the eight header bytes arrive at 0, and the next write comes 101 ms later. That is
    // past the 100 ms shown as the largest kept gap, so the five bytes are dropped and the new
    // request is stamped 101 (0x65).
    dev.host_write(wire::VERSION_REQUEST.data(), 5, 0);
    EXPECT_EQ(exchange(wire::VERSION_REQUEST, 101), "00 02 F2 0D 00 00 65 00 35 3C");
    EXPECT_EQ(dev.counters().partial_dropped, 1u);
}

TEST_F(DeviceTest, PartialMessageWithinTheGapIsCompleted)
{
    // This is a one-byte read of 0x100. The write is cut after 5 bytes, and the rest arrives 100
    // ms later, which is still within the gap. The completed read answers with 11 and a stamp of
    // 0x64.
    const std::vector<uint8_t> block = hex("00 09 E2 00 00000000 00 00 01 00 00 00 00 01 00");
    dev.host_write(block.data(), 5, 0);
    EXPECT_EQ(exchange(std::vector<uint8_t>(block.begin() + 5, block.end()), 100),
              "00 01 E2 00 00 00 64 00 11");
    EXPECT_EQ(dev.counters().partial_dropped, 0u);
}

// Once the caller reports when it saw the line idle, only that quiet time is
// a gap: a caller held up with the host's bytes waiting for it (a loaded
// machine) does not cut the message it was reading.
TEST_F(DeviceTest, GapIsTheQuietTimeTheCallerSaw)
{
    // The quiet time is idle_seen_ms minus the time of the last byte, which was 0. That makes 100
    // the largest value that keeps the message. Without host_idle, the 400 ms arrival alone would
    // be a gap like the 101 ms one above.
    struct Case {
        uint32_t idle_seen_ms;
        bool dropped;
    };
    for (const Case& c : {Case{50, false}, Case{100, false}, Case{101, true}}) {
        sim::Device d;
        d.host_write(wire::VERSION_REQUEST.data(), 5, 0);
        d.host_idle(c.idle_seen_ms);
        d.host_write(wire::VERSION_REQUEST.data() + 5, 3, 400);
        d.host_write(wire::VERSION_REQUEST, 400);
        // Every version answer is 10 bytes, so dividing the output size by 10 counts the answers.
        const size_t answers = d.take_output(400).size() / 10;
        EXPECT_EQ(d.counters().partial_dropped, c.dropped ? 1u : 0u) << c.idle_seen_ms;
        // Completed: two answers. Dropped: the three bytes after the gap are
        // skipped and only the whole request is answered.
        EXPECT_EQ(answers, c.dropped ? 1u : 2u) << c.idle_seen_ms;
    }
}

// After a drop the rest of the cut message is no message: its bytes are
// skipped until a header makes sense, so a memory write cut in two writes
// nothing and the next request is read from its first byte.
TEST_F(DeviceTest, RestOfADroppedMessageIsSkippedNotCarriedOut)
{
    // The write declares 12 data bytes (20 bytes in all) and is cut after 10. The 10 bytes that
    // come after the gap are all counted as skipped, and the version request behind them is framed
    // normally, stamped 200 (0xC8).
    const std::vector<uint8_t> write = hex("00 0C E3 10 00000000 00 00 01 00 00 00 00 04 AA BB CC DD");
    dev.host_write(write.data(), 10, 0);
    dev.host_write(std::vector<uint8_t>(write.begin() + 10, write.end()) + wire::VERSION_REQUEST, 200);
    EXPECT_EQ(to_hex(dev.take_output(200)), "00 02 F2 0D 00 00 C8 00 35 3C");
    EXPECT_EQ(dev.counters().partial_dropped, 1u);
    EXPECT_EQ(dev.counters().skipped_bytes, 10u);
    // 0x11 * (i + 1) gives 11 22 33 44, which is the fixture pattern unchanged, so nothing of AA
    // BB CC DD was written.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(dev.memory_read(0x100 + i), 0x11 * (i + 1)) << i;
}

TEST(DeviceGap, ZeroGapNeverDropsAPartialMessage)
{
    sim::Options o;
    // With a gap of 0, a partial message is never dropped, however long the host stays quiet.
    o.frame_gap_ms = 0;
    sim::Device dev(o);
    dev.host_write(wire::VERSION_REQUEST.data(), 3, 0);
    dev.host_write(wire::VERSION_REQUEST.data() + 3, 5, 60000);
    // 60000 ms is 0xEA60, which appears as 00 EA 60 in the stamp's millisecond bytes.
    EXPECT_EQ(to_hex(dev.take_output(60000)), "00 02 F2 0D 00 EA 60 00 35 3C");
}

// The log of transmitted frames holds the latest `transmitted_kept`, or none.
TEST(DeviceLog, TransmittedFramesKeptAsManyAsAsked)
{
    // Three frames are sent, their last bytes being 1, 2 and 3. With two kept, the log holds the
    // frames ending in 2 and 3, so entry i ends in 2 + i. With none kept, it is empty.
    for (size_t kept : {size_t{0}, size_t{2}}) {
        sim::Options o;
        o.transmitted_kept = kept;
        sim::Device dev(o);
        for (uint8_t last = 1; last <= 3; ++last) {
            std::vector<uint8_t> frame = hex("07 DF 02 01 00");
            frame.back() = last;
            dev.host_write(msg(0x13, 0x05, frame), 0);
        }
        ASSERT_EQ(dev.transmitted().size(), kept);
        for (size_t i = 0; i < kept; ++i)
            EXPECT_EQ(dev.transmitted()[i].data.back(), 2 + i) << "kept " << kept;
    }
}

// These are the channel device codes, each carried in the high nibble of the message's third byte.
// 0xB0 is not one of them, so channel(0xB0) has no state.
const uint8_t kChannelDevices[] = {0x10, 0x20, 0x30, 0x40, 0x70, 0x80, 0x90};

TEST_F(DeviceTest, ChannelsStartAndStopPerDevice)
{
    // After each start, every device later in the list must still be stopped, which shows that a
    // start touches only its own channel.
    for (uint8_t d : kChannelDevices) {
        dev.host_write(msg(d | JMSG_DEV_START, 0x00), 0);
        EXPECT_TRUE(dev.channel_started(d)) << std::hex << (int)d;
        for (uint8_t other : kChannelDevices)
            if (other > d) {
                EXPECT_FALSE(dev.channel_started(other)) << std::hex << (int)other;
            }
    }
    // Device 0x30 with operation 1 stops only channel 0x30. Channel 0x40, started above, keeps
    // running.
    dev.host_write(msg(0x31, 0x00), 0);
    EXPECT_FALSE(dev.channel_started(0x30));
    EXPECT_TRUE(dev.channel_started(0x40));
    EXPECT_EQ(dev.output_pending(), 0u) << "start and stop are not answered";
    EXPECT_EQ(dev.channel(0xB0), nullptr);
}

TEST_F(DeviceTest, StartOptionIsRecordedAndBufferClearIsNoStart)
{
    // This is the same start message as msg(0x10, 0x00) elsewhere, but with 0x20 in the flags
    // byte. That value is kept as start_flags.
    dev.host_write(msg(0x20, 0x20), 0);
    ASSERT_TRUE(dev.channel_started(0x20));
    EXPECT_EQ(dev.channel(0x20)->start_flags, 0x20);
    // The same start operation with the reset object clears the channel's buffer and counts it,
    // but leaves the channel stopped.
    dev.host_write(msg(0x10, JMSG_OBJ_RESET), 0);
    EXPECT_FALSE(dev.channel_started(0x10));
    EXPECT_EQ(dev.channel(0x10)->buffer_clears, 1u);
}

TEST_F(DeviceTest, StopMessageStopsEveryChannel)
{
    for (uint8_t d : kChannelDevices) dev.host_write(msg(d | JMSG_DEV_START, 0x00), 0);
    dev.host_write(wire::STOP_MESSAGE, 0);
    for (uint8_t d : kChannelDevices) EXPECT_FALSE(dev.channel_started(d)) << std::hex << (int)d;
    EXPECT_EQ(dev.output_pending(), 0u);
}

TEST_F(DeviceTest, ChannelWritesAreRecorded)
{
    // Writes are operation 3. Object 7 on device 0x20 stores a 16-byte setup. On device 0x10, 0x87
    // is flags 0x80 with object 7, which stores the flow setup instead.
    dev.host_write(msg(0x23, 0x07, std::vector<uint8_t>(16, 0xA5)), 0);
    dev.host_write(msg(0x13, 0x87, std::vector<uint8_t>(16, 0x5A)), 0);
    // The trailing 3 selects filter slot 3. Objects 1, 2 and 3 fill its mask, pattern and
    // flow-control bytes.
    dev.host_write(msg(0x23, 0x01, hex("FF FF"), 3) + msg(0x23, 0x02, hex("07 E8"), 3) +
                       msg(0x23, 0x03, hex("07 E0 30 00 00"), 3),
                   0);
    // A periodic message goes into slot 31 with an interval of 2000 ms.
    dev.host_write(msg(0x13, 0x04, hex("07 DF 02 3E 00"), 31, 2000), 0);
    // Object 5 is a transmit, which is what the transmitted log records.
    dev.host_write(msg(0x13, 0x05, hex("07 DF 02 01 00")), 0);
    dev.host_write(msg(0x13, 0x10), 0);

    // These pointers are still read after later host_write calls, so the test relies on channel
    // state not moving while the device handles messages.
    const sim::ChannelState* iso = dev.channel(0x20);
    const sim::ChannelState* can = dev.channel(0x10);
    EXPECT_EQ(iso->setup, std::vector<uint8_t>(16, 0xA5));
    EXPECT_EQ(can->d2_flow_setup, std::vector<uint8_t>(16, 0x5A));
    EXPECT_EQ(to_hex(iso->filters[3].mask.data), "FF FF");
    EXPECT_EQ(to_hex(iso->filters[3].pattern.data), "07 E8");
    EXPECT_EQ(to_hex(iso->filters[3].flow_control.data), "07 E0 30 00 00");
    EXPECT_EQ(can->periodic[31].interval_ms, 2000u) << "interval least significant byte first";
    // Only the object-5 frame is logged. Setting up the periodic message does not add an entry.
    ASSERT_EQ(dev.transmitted().size(), 1u);
    EXPECT_EQ(to_hex(dev.transmitted()[0].data), "07 DF 02 01 00");
    EXPECT_TRUE(can->suspended);
    dev.host_write(msg(0x13, 0x20), 0);
    EXPECT_FALSE(can->suspended);
    dev.host_write(msg(0x13, 0x04, {}, 31), 0);
    EXPECT_EQ(can->periodic[31].interval_ms, 0u) << "an empty periodic message stops the slot";
    EXPECT_EQ(dev.output_pending(), 0u);
}

TEST_F(DeviceTest, OptionWritesOfTheInterfaceAreStored)
{
    // Flags 0xC0 turn on both loopback and msg_trigger, and flags 0x00 turn both off.
    dev.host_write(msg(0xF3, 0xC0), 0);
    EXPECT_TRUE(dev.loopback());
    EXPECT_TRUE(dev.msg_trigger());
    dev.host_write(msg(0xF3, 0x00), 0);
    EXPECT_FALSE(dev.loopback());
    EXPECT_FALSE(dev.msg_trigger());
    // Flags 0x10 with object 7 stores 0x10 as the system setup flags.
    dev.host_write(msg(0xF3, 0x17), 0);
    EXPECT_EQ(dev.sys_setup_flags(), 0x10);
    dev.host_write(msg(0xD3, 0x00, hex("02 07")), 0);
    EXPECT_EQ(dev.dio(2), 7);
    EXPECT_EQ(dev.output_pending(), 0u);
}

TEST_F(DeviceTest, ProgrammingVoltageIsReadBackOnInputZero)
{
    // E0 2E read least significant byte first is 0x2EE0, which is 12000 mV, and 0D is pin 13.
    dev.host_write(msg(0xC3, 0x07, hex("E0 2E 0D 00")), 0);
    EXPECT_EQ(dev.prog_voltage_mv(), 12000);
    EXPECT_EQ(dev.prog_pin(), 13);
    // Input 0 answers B0 04, which is 0x04B0 = 1200, a tenth of the 12000 mV that was set.
    EXPECT_EQ(exchange(hex("00 01 B2 00 00000000 00")), "00 03 B2 00 00 00 00 00 00 B0 04");
}

TEST_F(DeviceTest, BusFramesArriveOnlyOnStartedDevices)
{
    // bus_frame returns false until the channel has been started.
    EXPECT_FALSE(dev.bus_frame(0x10, 0x7E8, hex("02 41 00"), 0));
    dev.host_write(msg(0x10, 0x00) + msg(0x30, 0x00) + msg(0x80, 0x00), 0);

    struct Case {
        uint8_t device;
        uint32_t id;
        sim::FrameOptions opt;
        const char* payload;
        const char* wire;
    };
    // The size byte counts identifier bytes plus data bytes: 2 + 8 = 0x0A for an 11-bit identifier
    // and 4 + 4 = 0x08 for a 29-bit one. The options show up as flags 0x10 with a 4-byte
    // identifier, as object 5 on device 0x80, and as flags 0x40. The trailing number fills the
    // stamp's low byte (115 = 0x73).
    const Case cases[] = {
        {0x10, 0x7E8, {}, "02 41 00 BE 1F A8 13 00",
         "00 0A 12 00 00 04 D2 00 07 E8 02 41 00 BE 1F A8 13 00"},
        {0x30, 0x18DAF110, {true, false, false, 0}, "03 7F 22 31",
         "00 08 32 10 00 04 D2 00 18 DA F1 10 03 7F 22 31"},
        {0x80, 0x641, {false, true, false, 115}, "F1 02 3E 00", "00 06 82 05 00 04 D2 73 06 41 F1 02 3E 00"},
        {0x10, 0x000, {false, false, true, 0}, "", "00 02 12 40 00 04 D2 00 00 00"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(dev.bus_frame(c.device, c.id, hex(c.payload), 1234, c.opt));
        EXPECT_EQ(to_hex(dev.take_output(1234)), c.wire);
    }
    // A 4-byte identifier plus 9 data bytes comes to 13, above the 12 a message carries.
    EXPECT_FALSE(dev.bus_frame(0x30, 0x18DAF110, std::vector<uint8_t>(9, 0), 0, {true, false, false, 0}))
        << "more than 12 data bytes";
    EXPECT_FALSE(dev.bus_frame(0x90, 0x7E8, hex("01"), 0)) << "the K-line carries no CAN frames";
    EXPECT_FALSE(dev.bus_frame(0x70, 0x7E8, hex("01"), 0)) << "not started";
}

TEST_F(DeviceTest, KLineMessagesTravelInPiecesOfTwelve)
{
    // Nothing is sent while channel 0x90 is stopped.
    EXPECT_FALSE(dev.kline_message(hex("01"), 0));
    dev.host_write(msg(0x90, 0x00), 0);
    std::vector<uint8_t> m27(27);
    for (size_t i = 0; i < m27.size(); ++i) m27[i] = (uint8_t)i;
    ASSERT_TRUE(dev.kline_message(m27, 0));
    // 27 bytes go out as pieces of 12, 12 and 3. Each piece is its own message on device 0x90 with
    // operation 2, and each has its own size byte.
    EXPECT_EQ(to_hex(dev.take_output(0)),
              "00 0C 92 00 00 00 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B "
              "00 0C 92 00 00 00 00 00 0C 0D 0E 0F 10 11 12 13 14 15 16 17 "
              "00 03 92 00 00 00 00 00 18 19 1A");
    // A message of exactly two pieces is ended by an empty one.
    ASSERT_TRUE(dev.kline_message(std::vector<uint8_t>(24, 0x55), 0, true));
    std::vector<uint8_t> out = dev.take_output(0);
    // 24 bytes make two full 20-byte messages, and the ending message is a bare 8-byte header with
    // object 5.
    ASSERT_EQ(out.size(), 20u + 20u + 8u);
    EXPECT_EQ(to_hex(std::vector<uint8_t>(out.begin() + 40, out.end())), "00 00 92 05 00 00 00 00");
    ASSERT_TRUE(dev.kline_init_result(0x08, 0x08, 0x33, 0));
    // The initialisation result is sent with flags 0x40, and its data are the three arguments in
    // order.
    EXPECT_EQ(to_hex(dev.take_output(0)), "00 03 92 40 00 00 00 00 08 08 33");
}

TEST_F(DeviceTest, StopAndOverflowReports)
{
    dev.host_write(msg(0x90, 0x00) + msg(0x30, 0x00), 0);
    // The stop report stops only channel 0x90 and sends an empty message from 0x91 stamped 7 ms.
    dev.stop_report(0x90, 7);
    EXPECT_FALSE(dev.channel_started(0x90));
    EXPECT_TRUE(dev.channel_started(0x30));
    dev.overflow_report(0x30, 7);
    // The overflow report comes from device F0 with flags 0x40. Its single data byte is 30, the
    // device that overflowed.
    EXPECT_EQ(to_hex(dev.take_output(7)), "00 00 91 00 00 00 07 00 00 01 F2 40 00 00 07 00 30");
}

TEST_F(DeviceTest, NextEventNamesTheDueTimeOfOutput)
{
    uint32_t wait = 99;
    // With no output queued, next_event returns false.
    EXPECT_FALSE(dev.next_event(0, &wait));
    dev.inject(sim::delay_reply(40));
    dev.host_write(wire::VERSION_REQUEST, 10);
    // The reply to the request at 10 is due at 50, so at time 10 the wait is 40. At 60 the reply
    // is already due and the wait is 0.
    ASSERT_TRUE(dev.next_event(10, &wait));
    EXPECT_EQ(wait, 40u);
    ASSERT_TRUE(dev.next_event(60, &wait));
    EXPECT_EQ(wait, 0u);
}

TEST(DeviceCodec, EncodeAndDecodeAreInverse)
{
    // Byte 2, 0xE2, splits into device 0xE0 and operation 2. Byte 3, 0x17, splits into flags 0x10
    // and object 7. Byte 1 is the data size, so this message is 11 bytes long.
    const std::vector<uint8_t> bytes = hex("05 03 E2 17 01 02 03 04 AA BB CC");
    sim::Message m;
    ASSERT_TRUE(sim::decode(bytes.data(), bytes.size(), &m));
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(m.device(), 0xE0);
    EXPECT_EQ(m.operation(), 2);
    EXPECT_EQ(m.flags(), 0x10);
    EXPECT_EQ(m.object(), 7);
    EXPECT_EQ(sim::encode(m), bytes);
    // 10 bytes fall short of the 8-byte header plus 3 data bytes.
    EXPECT_FALSE(sim::decode(bytes.data(), bytes.size() - 1, &m)) << "short of its size";
    EXPECT_FALSE(sim::decode(bytes.data(), 7, &m)) << "short header";
}

}  // namespace
