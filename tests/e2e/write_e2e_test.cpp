// Channels, PassThruWriteMsgs and periodic messages as an application meets
// them: the built libzorb32.so, loaded with dlopen, against the built
// vexilor-sim on a pseudo-terminal linked as COM7, paced at the cable's
// 750000 bit/s, with its simulated vehicle. What reached the interface and
// the bus is read from the simulator's trace. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "include/j2534.h"
#include "tests/e2e/library_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kCableBytesPerS = 75000.0;   // 750000 bit/s, 10 bits a byte
// What the interface sends for PassThruOpen and a CAN connect: the version
// and the revision replies (a channel start has no answer).
constexpr unsigned kMessagesOfOpenAndConnect = 2;

using e2e::BusFrame;
using e2e::BusFrames;
using e2e::HostMessages;
using e2e::HostSeconds;
using Traced = e2e::TracedHostMessage;

// Frames with identifier `id` the trace shows on the high-speed bus.
unsigned HsFramesWithId(const std::string& trace, uint32_t id)
{
    unsigned n = 0;
    for (const BusFrame& f : BusFrames(trace))
        n += f.bus == "hs" && f.id == id;
    return n;
}

// An 11-bit CAN message of `bytes` (identifier field first).
void SetCan(PASSTHRU_MSG* msg, const std::vector<uint8_t>& bytes)
{
    msg->ProtocolID = CAN;
    memcpy(msg->Data, bytes.data(), bytes.size());
    msg->DataSize = bytes.size();
}

class WriteE2E : public LibraryTest {
protected:
    WriteE2E() : LibraryTest("vexilor-write-e2e") {}
    void SetUp() override
    {
        LibraryTest::SetUp();
        if (!HasFatalFailure())
            LoadLibrary();
    }

    void WriteFrames(uint32_t batch);
};

// Writes `batch` CAN frames in one call to the simulator paced at the cable's
// rate, the last with the completion wait, and checks in the trace that every
// frame arrived once, in order, and that no message was cut.
void WriteE2E::WriteFrames(uint32_t batch)
{
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--trace", trace});
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &channel), STATUS_NOERROR);
    EXPECT_EQ(channel, (unsigned long)CAN);

    std::vector<PASSTHRU_MSG> msgs(batch);
    for (uint32_t i = 0; i < batch; ++i) {
        memset(&msgs[i], 0, sizeof msgs[i]);
        msgs[i].ProtocolID = CAN;
        const uint8_t frame[] = {0, 0, 0x01, 0x23, (uint8_t)(i >> 8), (uint8_t)i, 0xA5, 0x5A, 1, 2, 3, 4};
        memcpy(msgs[i].Data, frame, sizeof frame);
        msgs[i].DataSize = sizeof frame;
    }
    // The last one waits until the interface has answered behind the batch
    // (a Timeout above the fixed wait leaves the fixed wait).
    msgs[batch - 1].TxFlags = TX_BLOCKING;
    unsigned long count = batch;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write(channel, msgs.data(), &count, 10000), STATUS_NOERROR);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(count, (unsigned long)batch);
    EXPECT_GE(seconds, 18.0 * batch / kCableBytesPerS * 0.9);   // the line was paced
    EXPECT_EQ(disconnect(channel), STATUS_NOERROR);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    std::vector<Traced> frames;
    for (const Traced& t : HostMessages(trace))
        if (t.what.rfind("CAN WRITE TX_MSG", 0) == 0)
            frames.push_back(t);
    ASSERT_EQ(frames.size(), batch) << e2e::ReadFile(sim.stderr_path());
    for (uint32_t i = 0; i < batch; ++i) {
        Bytes expected = {0, 10, 0x13, 0x05};
        const Bytes& got = frames[i].bytes;
        ASSERT_EQ(got.size(), 18u) << "frame " << i;
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), expected) << "frame " << i;
        EXPECT_EQ(Bytes(got.begin() + 8, got.end()),
                  Bytes({0x01, 0x23, (uint8_t)(i >> 8), (uint8_t)i, 0xA5, 0x5A, 1, 2, 3, 4}))
            << "frame " << i;
    }
    std::string all = e2e::ReadFile(trace);
    EXPECT_EQ(all.find("dropped"), std::string::npos) << "the interface dropped a partial message";
}

// 1000 frames are 18000 bytes on the line, 240 ms at the cable's rate, about
// the port's 250 ms write time-out.
TEST_F(WriteE2E, BatchOf1000CanFramesArrivesWholeAtTheCableRate)
{
    WriteFrames(1000);
}

// Once the terminal's buffer is full, a write of a hand-over outlasts the
// write time-out and ends short: taken as complete, the rest of each such
// hand-over was lost and the interface's stream cut in mid-message.
TEST_F(WriteE2E, HandOverCutByTheWriteTimeoutLostItsTail)
{
    WriteFrames(6000);
}

TEST_F(WriteE2E, ConnectStartsTheChannelAndDisconnectStopsIt)
{
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--trace", trace});
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(ISO15765, 0x80000000, &channel), STATUS_NOERROR);
    EXPECT_EQ(channel, 12ul);
    unsigned long again = 0;
    EXPECT_EQ(connect(0x9401, 0, &again), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(disconnect(channel), STATUS_NOERROR);
    EXPECT_EQ(disconnect(channel), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();
    std::vector<std::string> seen;
    for (const Traced& t : HostMessages(trace))
        if (t.what.rfind("MSISO15765", 0) == 0 || t.what.rfind("MS15765", 0) == 0 ||
            (t.bytes.size() >= 3 && (t.bytes[2] & 0xF0) == 0x40))
            seen.push_back(t.what);
    ASSERT_EQ(seen.size(), 2u) << e2e::ReadFile(trace);
    EXPECT_NE(seen[0].find("START"), std::string::npos) << seen[0];
    EXPECT_NE(seen[1].find("STOP"), std::string::npos) << seen[1];
}

// With the interface silent every blocking write took the fixed 5 s, whatever
// its Timeout. It waits at most its Timeout (0: not at all) and confirms
// nothing it did not hear confirmed.
TEST_F(WriteE2E, BlockingWriteIgnoredItsTimeout)
{
    // Silent from the interface's first message after the connect's.
    StartSim({"--baud", "750000", "--fault", "silent@" + std::to_string(kMessagesOfOpenAndConnect + 1)});
    unsigned long device = 0, channel = 0;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &channel), STATUS_NOERROR);
    static PASSTHRU_MSG msg;
    SetCan(&msg, {0, 0, 0x01, 0x23, 0x3E, 0x00});
    msg.TxFlags = TX_BLOCKING;
    for (unsigned long timeout : {0ul, 300ul, 1000ul}) {
        SCOPED_TRACE(timeout);
        unsigned long count = 1;
        auto start = std::chrono::steady_clock::now();
        long status = write(channel, &msg, &count, timeout);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (timeout == 0) {
            EXPECT_EQ(status, STATUS_NOERROR);
            EXPECT_EQ(count, 1ul);
        } else {
            EXPECT_EQ(status, ERR_TIMEOUT);
            EXPECT_EQ(count, 0ul);
            EXPECT_GE(seconds, timeout / 1000.0 * 0.95);
        }
        EXPECT_LT(seconds, timeout / 1000.0 + 1.0);   // not the fixed 5 s
    }
    close(device);
}

// An application closed the device with a periodic message running: the
// interface went on sending it on the vehicle's bus. The close stops it.
TEST_F(WriteE2E, CloseLeftAPeriodicMessageOnTheBus)
{
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--trace", trace});
    unsigned long device = 0, channel = 0, msg_id = 99;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &channel), STATUS_NOERROR);
    static PASSTHRU_MSG msg;
    SetCan(&msg, {0, 0, 0x03, 0x21, 0x11, 0x22, 0x33});
    ASSERT_EQ(start_periodic(channel, &msg, &msg_id, 100), STATUS_NOERROR);
    usleep(500000);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    usleep(1000000);
    sim.Stop();

    const unsigned sent = HsFramesWithId(trace, 0x321);
    // About five in the half second before the close, none in the second after.
    EXPECT_GE(sent, 3u) << e2e::ReadFile(trace);
    EXPECT_LE(sent, 7u) << e2e::ReadFile(trace);
}

// Stopped through another channel, a periodic message was forgotten by the
// host while the interface kept sending it, and a filter stopped that way
// left its own channel deaf. Both stops are refused and change nothing.
TEST_F(WriteE2E, StopsThroughAnotherChannelAreRefusedAndChangeNothing)
{
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--background", "--trace", trace});
    unsigned long device = 0, can = 0, iso = 0, msg_id = 99, filter = 99;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &can), STATUS_NOERROR);
    ASSERT_EQ(connect(ISO15765, 0, &iso), STATUS_NOERROR);
    static PASSTHRU_MSG msg, mask, pattern, in[16];
    SetCan(&msg, {0, 0, 0x03, 0x21, 0x11, 0x22, 0x33});
    ASSERT_EQ(start_periodic(can, &msg, &msg_id, 100), STATUS_NOERROR);
    mask.ProtocolID = pattern.ProtocolID = CAN;
    mask.DataSize = pattern.DataSize = 4;   // all zero: every frame passes
    ASSERT_EQ(start_filter(can, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR);

    EXPECT_EQ(stop_periodic(iso, msg_id), ERR_INVALID_MSG_ID);
    EXPECT_EQ(stop_filter(iso, filter), ERR_INVALID_FILTER_ID);
    usleep(500000);
    unsigned long count = 16;
    EXPECT_EQ(read(can, in, &count, 1000), STATUS_NOERROR);
    EXPECT_GT(count, 0u);   // the CAN channel still hears the background frames
    EXPECT_EQ(stop_periodic(can, msg_id), STATUS_NOERROR);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    EXPECT_GE(HsFramesWithId(trace, 0x321), 3u) << e2e::ReadFile(trace);
}

// PassThruReadVersion updated an outdated interface in the middle of a
// session: the interface restarted without the channel, and writes on it
// returned 0 for frames that never reached the bus. They now fail, saying
// why, until the channel is connected again.
TEST_F(WriteE2E, ChannelOfAnInterfaceUpdatedMidSessionIsLostUntilConnectedAgain)
{
    e2e::RunResult size = e2e::Run({VEXILOR_IMAGE_PATH, "--size"}, {}, dir.file("size"), 10000);
    e2e::RunResult crc = e2e::Run({VEXILOR_IMAGE_PATH, "--crc"}, {}, dir.file("crc"), 10000);
    ASSERT_EQ(size.status, 0);
    ASSERT_EQ(crc.status, 0);
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--version", "53.60", "--image-size", e2e::TrimLine(size.out),
              "--image-crc", e2e::TrimLine(crc.out), "--trace", trace});
    unsigned long device = 0, channel = 0, again = 0, count = 1;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &channel), STATUS_NOERROR);
    char fw[80] = "", dll[80] = "", api[80] = "", text[80] = "";
    ASSERT_EQ(read_version(fw, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.61");

    static PASSTHRU_MSG msg;
    SetCan(&msg, {0, 0, 0x04, 0x56, 0x01});
    EXPECT_EQ(write(channel, &msg, &count, 100), ERR_DEVICE_NOT_CONNECTED);
    last_error(text);
    EXPECT_NE(strstr(text, "lost"), nullptr) << text;
    ASSERT_EQ(connect(CAN, 0, &again), STATUS_NOERROR);
    count = 1;
    EXPECT_EQ(write(again, &msg, &count, 100), STATUS_NOERROR);
    usleep(100000);   // on the bus before the close stops the channel
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    EXPECT_EQ(HsFramesWithId(trace, 0x456), 1u) << e2e::ReadFile(trace);
}

// A periodic frame appears on the bus at its interval, pauses while the
// channel's periodic messages are suspended, and stops with the disconnect.
TEST_F(WriteE2E, PeriodicMessageAtItsIntervalPausesOnSuspendAndStopsOnDisconnect)
{
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--trace", trace});
    unsigned long device = 0, channel = 0, msg_id = 99;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &channel), STATUS_NOERROR);
    static PASSTHRU_MSG msg;
    SetCan(&msg, {0, 0, 0x03, 0x21, 0x11, 0x22, 0x33});
    ASSERT_EQ(start_periodic(channel, &msg, &msg_id, 100), STATUS_NOERROR);
    EXPECT_EQ(msg_id, 0ul);
    usleep(1000000);
    ASSERT_EQ(suspend(channel), STATUS_NOERROR);
    usleep(1000000);
    ASSERT_EQ(resume(channel), STATUS_NOERROR);
    usleep(1000000);
    ASSERT_EQ(disconnect(channel), STATUS_NOERROR);
    usleep(1000000);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    const double suspended = HostSeconds(trace, 0x13, 0x10);
    const double resumed = HostSeconds(trace, 0x13, 0x20);
    const double stopped = HostSeconds(trace, 0x11, 0x00);
    ASSERT_TRUE(suspended > 0 && resumed > suspended && stopped > resumed) << e2e::ReadFile(trace);
    std::vector<double> times;
    for (const BusFrame& f : BusFrames(trace))
        if (f.bus == "hs" && f.id == 0x321) {
            EXPECT_EQ(f.data, Bytes({0x11, 0x22, 0x33}));
            times.push_back(f.seconds);
        }
    ASSERT_GE(times.size(), 10u) << e2e::ReadFile(trace);
    unsigned before = 0, during = 0, after = 0, late = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        double t = times[i];
        if (t < suspended)
            ++before;
        else if (t < resumed)
            ++during;
        else if (t < stopped + 0.01)
            ++after;
        else
            ++late;
        // The interval, except across the suspension.
        if (i > 0 && !(times[i - 1] < resumed && t > resumed)) {
            EXPECT_NEAR(t - times[i - 1], 0.100, 0.030) << "frame " << i;
        }
    }
    EXPECT_NEAR(before, 10, 2);
    EXPECT_LE(during, 1u);   // one may be on its way when the suspend arrives
    EXPECT_NEAR(after, 10, 2);
    EXPECT_EQ(late, 0u) << "periodic frames after the disconnect";
}

// A message of 4095 payload bytes to the engine ECU, whose flow control asks
// for blocks of 8 frames at least 1 ms apart: the bus carries the first frame,
// the 585 consecutive frames in order, and the ECU's flow control before each
// block; the payload put together from the bus is the message.
TEST_F(WriteE2E, SegmentedMessageOf4095BytesArrivesWholePacedByTheEcusFlowControl)
{
    ASSERT_NE(start_filter, nullptr);
    const std::string vehicle = dir.file("car.json");
    std::ofstream(vehicle) << R"({"ecus": [{"name": "engine", "block_size": 8, "stmin": 1}]})";
    const std::string trace = dir.file("sim.trace");
    StartSim({"--baud", "750000", "--trace", trace, "--vehicle", vehicle});
    unsigned long device = 0, channel = 0, filter = 0;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(ISO15765, 0, &channel), STATUS_NOERROR);
    static PASSTHRU_MSG mask, pattern, flow, msg;
    for (PASSTHRU_MSG* m : {&mask, &pattern, &flow}) {
        m->ProtocolID = ISO15765;
        m->DataSize = 4;
    }
    const uint8_t all[] = {0xFF, 0xFF, 0xFF, 0xFF}, answer[] = {0, 0, 0x07, 0xE8},
                  request[] = {0, 0, 0x07, 0xE0};
    memcpy(mask.Data, all, 4);
    memcpy(pattern.Data, answer, 4);
    memcpy(flow.Data, request, 4);
    ASSERT_EQ(start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter), STATUS_NOERROR);

    const uint32_t payload = 4095;
    msg.ProtocolID = ISO15765;
    memcpy(msg.Data, request, 4);
    msg.Data[4] = 0x2E;   // write data by identifier F1 90, far too long
    msg.Data[5] = 0xF1;
    msg.Data[6] = 0x90;
    for (uint32_t i = 3; i < payload; ++i)
        msg.Data[4 + i] = (uint8_t)(i * 7 + 3);
    msg.DataSize = 4 + payload;
    unsigned long count = 1;
    ASSERT_EQ(write(channel, &msg, &count, 0), STATUS_NOERROR);
    EXPECT_EQ(count, 1ul);
    usleep(3000000);   // 585 frames at least 1 ms apart, and the ECU's answer
    EXPECT_EQ(disconnect(channel), STATUS_NOERROR);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    Bytes got;
    unsigned consecutive = 0, flow_controls = 0, in_block = 0;
    uint8_t next_sn = 1;
    double last_cf = -1;
    for (const BusFrame& f : BusFrames(trace)) {
        if (f.bus != "hs" || f.data.empty())
            continue;
        if (f.id == 0x7E8 && f.data[0] == 0x30) {
            EXPECT_EQ(f.data[1], 8);
            ++flow_controls;
            in_block = 0;
            continue;
        }
        if (f.id != 0x7E0)
            continue;
        if ((f.data[0] & 0xF0) == 0x10) {
            EXPECT_EQ(f.data[0], 0x1F);
            EXPECT_EQ(f.data[1], 0xFF);
            got.assign(f.data.begin() + 2, f.data.end());
        } else if ((f.data[0] & 0xF0) == 0x20) {
            ASSERT_EQ(f.data[0] & 0x0F, next_sn) << "consecutive frame " << consecutive;
            next_sn = (uint8_t)((next_sn + 1) & 0x0F);
            EXPECT_LT(in_block, 8u) << "a ninth frame without flow control";
            if (last_cf >= 0 && in_block > 0) {
                EXPECT_GE(f.seconds - last_cf, 0.0009);
            }
            last_cf = f.seconds;
            ++in_block;
            ++consecutive;
            got.insert(got.end(), f.data.begin() + 1, f.data.end());
        }
    }
    EXPECT_EQ(consecutive, 585u) << e2e::ReadFile(sim.stderr_path());
    EXPECT_EQ(flow_controls, 74u);
    ASSERT_GE(got.size(), (size_t)payload);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + payload), Bytes(msg.Data + 4, msg.Data + 4 + payload));
}

}  // namespace
