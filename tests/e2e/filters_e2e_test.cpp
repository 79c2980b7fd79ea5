// Filters and configuration as an application meets them, against the built
// vexilor-sim and its vehicle on a pseudo-terminal linked as COM7, paced at
// the cable's 750000 bit/s. A flow-control filter set through libzorb32.so
// (loaded with dlopen) makes the interface answer an ECU's first frame with
// the flow-control frame built from SET_CONFIG's block size and separation
// time, read from the simulator's bus trace. A pass filter on a bus busy with
// cyclic frames lets exactly the matching frames into the receive queue, read
// with PassThruReadMsgs. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "include/j2534.h"
#include "tests/e2e/sim_process.h"

namespace {

constexpr int kAnswerWaitMs = 500;       // a UDS answer of three frames takes a few ms
constexpr int kBusyBusWindowMs = 600;    // 1E5 is sent every 20 ms

// One frame of the bus trace: "(seconds.micros) bus ID#DATA".
struct BusFrame {
    double at = 0;
    std::string bus, frame;
};

std::vector<BusFrame> BusFrames(const std::string& path)
{
    std::vector<BusFrame> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        BusFrame f;
        std::istringstream s(line);
        std::string stamp;
        s >> stamp >> f.bus >> f.frame;
        if (stamp.size() < 3)
            continue;
        f.at = strtod(stamp.c_str() + 1, nullptr);
        out.push_back(f);
    }
    return out;
}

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
    memset(m.get(), 0, sizeof *m);
    m->ProtocolID = protocol;
    m->TxFlags = tx_flags;
    m->DataSize = data.size();
    memcpy(m->Data, data.data(), data.size());
    return m;
}

void SleepMs(int ms)
{
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

class FiltersE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        std::ofstream json(dir.passthru() + "/vexilor.json");
        json << "{\n  \"NAME\": \"Vexilor\",\n  \"FUNCTION_LIB\": \"" << VEXILOR_LIBRARY_PATH
             << "\",\n  \"SuppressPopups\": 1\n}\n";
        json.close();
        for (const std::string& e : dir.env()) {
            size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    void TearDown() override
    {
        sim.Stop();
        if (lib)
            dlclose(lib);
    }

    void StartSim(const std::vector<std::string>& extra)
    {
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7, extra, &error)) << error;
    }

    void LoadLibrary()
    {
        lib = dlopen(VEXILOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        open = (decltype(&PassThruOpen))dlsym(lib, "PassThruOpen");
        close = (decltype(&PassThruClose))dlsym(lib, "PassThruClose");
        connect = (decltype(&PassThruConnect))dlsym(lib, "PassThruConnect");
        disconnect = (decltype(&PassThruDisconnect))dlsym(lib, "PassThruDisconnect");
        write = (decltype(&PassThruWriteMsgs))dlsym(lib, "PassThruWriteMsgs");
        ioctl = (decltype(&PassThruIoctl))dlsym(lib, "PassThruIoctl");
        start_filter = (decltype(&PassThruStartMsgFilter))dlsym(lib, "PassThruStartMsgFilter");
        ASSERT_TRUE(open && close && connect && disconnect && write && ioctl && start_filter);
    }

    e2e::TempFolder dir{"vexilor-filters-e2e"};
    e2e::SimProcess sim;
    void* lib = nullptr;
    decltype(&PassThruOpen) open = nullptr;
    decltype(&PassThruClose) close = nullptr;
    decltype(&PassThruConnect) connect = nullptr;
    decltype(&PassThruDisconnect) disconnect = nullptr;
    decltype(&PassThruWriteMsgs) write = nullptr;
    decltype(&PassThruIoctl) ioctl = nullptr;
    decltype(&PassThruStartMsgFilter) start_filter = nullptr;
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
        EXPECT_GE(frames[(size_t)cf2].at - frames[(size_t)cf1].at,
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
    auto read = (decltype(&PassThruReadMsgs))dlsym(lib, "PassThruReadMsgs");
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
