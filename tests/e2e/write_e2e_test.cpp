// Channels and PassThruWriteMsgs as an application meets them: the built
// libzorb32.so, loaded with dlopen, against the built vexilor-sim on a
// pseudo-terminal linked as COM7, paced at the cable's 750000 bit/s. What
// reached the interface is read from the simulator's trace. Real time, loose
// bounds only.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/j2534.h"
#include "tests/e2e/sim_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr double kCableBytesPerS = 75000.0;   // 750000 bit/s, 10 bits a byte

// One host message of the simulator's trace: its header and data bytes (the
// trace shows at most 16 data bytes) and the description behind the bar.
struct Traced {
    Bytes bytes;
    std::string what;
};

std::vector<Traced> HostMessages(const std::string& trace_path)
{
    std::vector<Traced> out;
    std::ifstream in(trace_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string time, kind;
        s >> time >> kind;
        if (kind != "host")
            continue;
        Traced t;
        std::string word;
        while (s >> word && word != "|") {
            if (word[0] == '(') {   // the time stamp field
                for (size_t i = 1; i + 2 <= word.size() - 1; i += 2)
                    t.bytes.push_back((uint8_t)strtoul(word.substr(i, 2).c_str(), nullptr, 16));
                continue;
            }
            if (word.size() == 2)
                t.bytes.push_back((uint8_t)strtoul(word.c_str(), nullptr, 16));
        }
        std::getline(s, t.what);
        if (!t.what.empty() && t.what[0] == ' ')
            t.what.erase(0, 1);
        out.push_back(t);
    }
    return out;
}

class WriteE2E : public ::testing::Test {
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
        lib = dlopen(VEXILOR_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        open = (decltype(&PassThruOpen))dlsym(lib, "PassThruOpen");
        close = (decltype(&PassThruClose))dlsym(lib, "PassThruClose");
        connect = (decltype(&PassThruConnect))dlsym(lib, "PassThruConnect");
        disconnect = (decltype(&PassThruDisconnect))dlsym(lib, "PassThruDisconnect");
        write = (decltype(&PassThruWriteMsgs))dlsym(lib, "PassThruWriteMsgs");
        ASSERT_TRUE(open && close && connect && disconnect && write);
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

    void WriteFrames(uint32_t batch);

    e2e::TempFolder dir{"vexilor-write-e2e"};
    e2e::SimProcess sim;
    void* lib = nullptr;
    decltype(&PassThruOpen) open = nullptr;
    decltype(&PassThruClose) close = nullptr;
    decltype(&PassThruConnect) connect = nullptr;
    decltype(&PassThruDisconnect) disconnect = nullptr;
    decltype(&PassThruWriteMsgs) write = nullptr;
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
    // The last one waits until the interface has answered behind the batch.
    msgs[batch - 1].TxFlags = TX_BLOCKING;
    unsigned long count = batch;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write(channel, msgs.data(), &count, 0), STATUS_NOERROR);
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

}  // namespace
