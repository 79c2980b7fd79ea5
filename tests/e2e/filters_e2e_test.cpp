// Filters and configuration as an application meets them, against the built
// vexilor-sim and its vehicle on a pseudo-terminal linked as COM7, paced at
// the cable's 750000 bit/s. A flow-control filter set through libzorb32.so
// (loaded with dlopen) makes the interface answer an ECU's first frame with
// the flow-control frame built from SET_CONFIG's block size and separation
// time, read from the simulator's bus trace. A pass filter on a bus busy with
// cyclic frames lets exactly the matching frames into the receive queue, read
// with PassThruReadMsgs. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "include/j2534.h"
#include "tests/e2e/library_fixture.h"

namespace {

constexpr int kAnswerWaitMs = 500;       // a UDS answer of three frames takes a few ms
constexpr int kBusyBusWindowMs = 600;    // 1E5 is sent every 20 ms

using e2e::BusFrame;
using e2e::BusFrames;
using e2e::SleepMs;

// Index of the first frame at or after `from` that starts with `prefix`, or -1.
int Find(const std::vector<BusFrame>& frames, const std::string& prefix, size_t from = 0)
{
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].frame.rfind(prefix, 0) == 0)
            return (int)i;
    return -1;
}

std::unique_ptr<PASSTHRU_MSG> Msg(unsigned long protocol, const std::vector<uint8_t>& data,
                                  unsigned long tx_flags = 0)
{
    auto m = std::make_unique<PASSTHRU_MSG>();
    e2e::SetMessage(m.get(), protocol, data, tx_flags);
    return m;
}

class FiltersE2E : public LibraryTest {
protected:
    FiltersE2E() : LibraryTest("vexilor-filters-e2e") {}
};

TEST_F(FiltersE2E, FlowControlFilterMakesTheInterfaceAnswerTheFirstFrame)
{
    struct Case {
        const char* what;
        unsigned long tx_flags;
        std::vector<uint8_t> mask, pattern, flow, request;
        unsigned long block_size, separation_time;
        const char *request_frame, *first_frame, *flow_control, *consecutive;
    } const cases[] = {
        {"engine, 11-bit, padded", ISO15765_FRAME_PAD, {0, 0, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8},
         {0, 0, 0x07, 0xE0}, {0, 0, 0x07, 0xE0, 0x22, 0xF1, 0x90}, 2, 5, "7E0#0322F190",
         "7E8#1014", "7E0#3002050000000000", "7E8#2"},
        {"gateway, 29-bit", CAN_29BIT_ID, {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10},
         {0x18, 0xDA, 0x10, 0xF1}, {0x18, 0xDA, 0x10, 0xF1, 0x22, 0xF1, 0x90}, 0, 0x14,
         "18DA10F1#0322F190", "18DAF110#1014", "18DA10F1#300014", "18DAF110#2"},
    };
    LoadLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bus = dir.file(std::string("bus.") + (c.tx_flags & CAN_29BIT_ID ? "29" : "11"));
        StartSim({"--baud", "750000", "--bus-trace", bus});
        unsigned long device = 0, channel = 0;
        ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
        ASSERT_EQ(connect(ISO15765, 0, &channel), STATUS_NOERROR);

        SCONFIG params[2] = {{ISO15765_BS, c.block_size}, {ISO15765_STMIN, c.separation_time}};
        SCONFIG_LIST list = {2, params};
        ASSERT_EQ(ioctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
        auto mask = Msg(ISO15765, c.mask, c.tx_flags);
        auto pattern = Msg(ISO15765, c.pattern, c.tx_flags);
        auto flow = Msg(ISO15765, c.flow, c.tx_flags);
        unsigned long filter = 99;
        ASSERT_EQ(start_filter(channel, FLOW_CONTROL_FILTER, mask.get(), pattern.get(), flow.get(),
                               &filter),
                  STATUS_NOERROR);
        EXPECT_EQ(filter, 0ul);

        auto request = Msg(ISO15765, c.request, (c.tx_flags & CAN_29BIT_ID) | TX_BLOCKING);
        unsigned long count = 1;
        ASSERT_EQ(write(channel, request.get(), &count, 1000), STATUS_NOERROR);
        SleepMs(kAnswerWaitMs);
        EXPECT_EQ(disconnect(channel), STATUS_NOERROR);
        EXPECT_EQ(close(device), STATUS_NOERROR);
        sim.Stop();

        std::vector<BusFrame> frames = BusFrames(bus);
        std::string all = e2e::ReadFile(bus);
        int req = Find(frames, c.request_frame);
        ASSERT_GE(req, 0) << all;
        int first = Find(frames, c.first_frame, (size_t)req + 1);
        ASSERT_GE(first, 0) << all;
        const std::string fc_prefix(c.flow_control, strchr(c.flow_control, '#') + 3);
        int fc = Find(frames, fc_prefix, (size_t)first + 1);
        ASSERT_GE(fc, 0) << all;
        EXPECT_EQ(frames[(size_t)fc].frame, c.flow_control) << all;
        // The answer goes on after the flow control: 20 bytes, two consecutive frames.
        int cf1 = Find(frames, c.consecutive, (size_t)fc + 1);
        ASSERT_GE(cf1, 0) << all;
        int cf2 = Find(frames, c.consecutive, (size_t)cf1 + 1);
        ASSERT_GE(cf2, 0) << all;
        EXPECT_GE(frames[(size_t)cf2].seconds - frames[(size_t)cf1].seconds,
                  c.separation_time / 1000.0 * 0.9)
            << "the separation time announced in the flow control\n" << all;
        EXPECT_EQ(Find(frames, c.consecutive, (size_t)cf2 + 1), -1) << all;
    }
}

// The high-speed bus carries 0C9 every 10 ms, 1E5 every 20 ms and 3C1 every
// 100 ms; a pass filter for 1E5 on the CAN channel lets those through and
// nothing else. The last data byte of a background frame counts up with
// every send, so consecutive counts show that none was lost between.
TEST_F(FiltersE2E, PassFilterLetsExactlyTheMatchingFramesOfABusyBusIn)
{
    LoadLibrary();
    ASSERT_NE(read, nullptr);
    const std::string bus = dir.file("bus");
    StartSim({"--baud", "750000", "--background", "--bus-trace", bus});
    unsigned long device = 0, can = 0, iso = 0;
    ASSERT_EQ(open((void*)"COM7", &device), STATUS_NOERROR);
    ASSERT_EQ(connect(CAN, 0, &can), STATUS_NOERROR);
    ASSERT_EQ(connect(ISO15765, 0, &iso), STATUS_NOERROR);
    auto mask = Msg(CAN, {0, 0, 0x07, 0xFF});
    auto pattern = Msg(CAN, {0, 0, 0x01, 0xE5});
    unsigned long filter = 99;
    ASSERT_EQ(start_filter(can, PASS_FILTER, mask.get(), pattern.get(), nullptr, &filter),
              STATUS_NOERROR);
    EXPECT_EQ(filter, 15ul);

    constexpr unsigned long kBatch = 64;
    std::vector<PASSTHRU_MSG> batch(kBatch);
    std::vector<PASSTHRU_MSG> got;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kBusyBusWindowMs)) {
        unsigned long count = kBatch;
        long status = read(can, batch.data(), &count, 50);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY)
            << status;
        got.insert(got.end(), batch.begin(), batch.begin() + (long)count);
    }
    // Nothing reached the ISO 15765 channel of the bus.
    unsigned long count = 1;
    EXPECT_EQ(read(iso, batch.data(), &count, 0), ERR_BUFFER_EMPTY);
    EXPECT_EQ(disconnect(iso), STATUS_NOERROR);
    EXPECT_EQ(disconnect(can), STATUS_NOERROR);
    EXPECT_EQ(close(device), STATUS_NOERROR);
    sim.Stop();

    std::vector<BusFrame> frames = BusFrames(bus);
    int others = 0;
    for (const BusFrame& f : frames)
        others += f.frame.rfind("0C9#", 0) == 0 || f.frame.rfind("3C1#", 0) == 0;
    EXPECT_GT(others, 40) << "a busy bus";
    // At least half the 1E5 frames the window can hold, all of them 1E5 and
    // in unbroken order.
    ASSERT_GE(got.size(), (size_t)kBusyBusWindowMs / 20 / 2) << e2e::ReadFile(bus);
    for (size_t i = 0; i < got.size(); ++i) {
        const PASSTHRU_MSG& m = got[i];
        EXPECT_EQ(m.ProtocolID, (unsigned long)CAN) << i;
        ASSERT_EQ(m.DataSize, 12ul) << i;
        EXPECT_EQ(std::vector<uint8_t>(m.Data, m.Data + 4), std::vector<uint8_t>({0, 0, 0x01, 0xE5}))
            << i;
        if (i > 0) {
            EXPECT_EQ((uint8_t)(m.Data[11] - got[i - 1].Data[11]), 1) << i;
        }
    }
}

}  // namespace
