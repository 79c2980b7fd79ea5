// vexilor-sim end to end: the built program on a pseudo-terminal, linked as
// comN into a temporary dosdevices folder, and the serial driver opening that
// COM port through the real Linux platform layer.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "link/jmsg.h"
#include "tests/e2e/serial_fixture.h"

namespace {

constexpr unsigned kPort = 7;
constexpr int kReplyWaitMs = 2000;
constexpr int kExitWaitMs = 5000;

const std::vector<uint8_t> kVersionRequest = {0x00, 0x00, 0xF2, 0x0D, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kRevisionRequest = {0x00, 0x00, 0xF2, 0x08, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kUpdateMode = {0x00, 0x00, 0xF0, 0x0C, 0x00, 0x00, 0x00, 0x00};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class SimE2E : public SerialSimTest {
protected:
    SimE2E() : SerialSimTest("vexilor-sim-e2e", kPort) {}

    // Reads until `count` bytes came or the wait ran out; a failed read ends it.
    std::vector<uint8_t> read(size_t count, int32_t* result = nullptr)
    {
        std::vector<uint8_t> got;
        auto start = Clock::now();
        int32_t r = 0;
        while (got.size() < count && ms_since(start) < kReplyWaitMs) {
            uint8_t buf[256];
            uint32_t n = 0;
            r = com_read(&h_, buf, (uint32_t)std::min(count - got.size(), sizeof buf), &n);
            if (r != 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        if (result != nullptr) *result = r;
        return got;
    }
    // The version reply's data bytes, after checking its header.
    std::vector<uint8_t> ask_version()
    {
        write(kVersionRequest);
        std::vector<uint8_t> reply = read(10);
        if (reply.size() != 10) return {};
        EXPECT_EQ(reply[0], 0x00);
        EXPECT_EQ(reply[1], 0x02) << "size";
        EXPECT_EQ(reply[2], 0xF2);
        EXPECT_EQ(reply[3], 0x0D);
        return {reply[8], reply[9]};
    }
};

TEST_F(SimE2E, VersionAndRevisionRequestsThroughTheComPort)
{
    start({"--revision", "3"});
    struct stat st;
    ASSERT_EQ(lstat(sim_.link().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 60}));
    write(kRevisionRequest);
    std::vector<uint8_t> rev = read(11);
    ASSERT_EQ(rev.size(), 11u);
    EXPECT_EQ(rev[2], 0xF2);
    EXPECT_EQ(rev[3], 0x08);
    EXPECT_EQ(rev[10], 3);
}

// The updater runs discovery twice in a demo: a client that closes the port
// and opens it again must find the interface as before.
TEST_F(SimE2E, ClientCanCloseAndReopenThePort)
{
    start({"--version", "54.02"});
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{54, 2}));
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(com_close(&h_), 0);
        ASSERT_EQ(com_open(&h_, kPort, kCableBaud, 8, 1, 0), 0) << "round " << round;
        EXPECT_EQ(ask_version(), (std::vector<uint8_t>{54, 2})) << "round " << round;
    }
}

// With --baud the line takes its time: one image block (144 bytes) and the
// version request and reply behind it. Printed, not judged: real time.
TEST_F(SimE2E, LineTimeOfAnImageBlockAtTheCableRate)
{
    start({"--baud", "750000"});
    ASSERT_EQ(ask_version().size(), 2u);
    std::vector<uint8_t> block = {0x00, 136, 0xE3, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x80};
    block.resize(JMSG_HEADER_SIZE + 136, 0x5A);   // outside update mode: taken in, ignored
    const double line_ms = (block.size() + kVersionRequest.size() + 10) * 10.0 * 1000.0 / 750000.0;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        write(block);
        write(kVersionRequest);
        std::vector<uint8_t> reply = read(10);
        double ms = ms_since(t0);
        ASSERT_EQ(reply.size(), 10u);
        best = std::min(best, ms);
    }
    printf("144-byte block + version request + reply at 750000 bit/s: %.2f ms measured, %.2f ms on the line\n",
           best, line_ms);
}

// A small update through the terminal; SIGTERM then ends the program cleanly:
// the link is gone and the report tells what arrived.
TEST_F(SimE2E, UpdateIsReportedAndSigtermRemovesTheLink)
{
    start({"--update-ms", "200", "--image-size", "256"});
    write(kUpdateMode);
    for (uint32_t off = 0; off < 256; off += 128) {
        std::vector<uint8_t> block = {0x00, 136, 0xE3, 0x00, 0, 0, 0, 0};
        uint8_t head[8];
        jmsg_put_be32(head, 0x2000 + off);
        jmsg_put_be32(head + 4, 128);
        block.insert(block.end(), head, head + 8);
        for (uint32_t i = 0; i < 128; ++i) block.push_back((uint8_t)(off + i));
        write(block);
    }
    std::vector<uint8_t> finish = {0x00, 0x08, 0xE0, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00};
    write(finish);
    usleep(400 * 1000);
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 61}));

    com_close(&h_);
    EXPECT_EQ(sim_.Stop(), 0);
    struct stat st;
    EXPECT_NE(lstat(sim_.link().c_str(), &st), 0) << "link removed at exit";
    std::string report = e2e::ReadFile(sim_.report_path());
    EXPECT_NE(report.find("version=53.61\n"), std::string::npos) << report;
    EXPECT_NE(report.find("outcome=verified\n"), std::string::npos) << report;
    EXPECT_NE(report.find("image_bytes=256\n"), std::string::npos) << report;
    EXPECT_NE(report.find("image_blocks=2\n"), std::string::npos) << report;
    EXPECT_NE(e2e::ReadFile(sim_.stderr_path()).find("image 256 bytes in 2 blocks, verified"), std::string::npos);
}

// The vanish fault closes the terminal: the host's port fails, the program
// ends by itself and takes its link away.
TEST_F(SimE2E, VanishingInterfaceClosesTheTerminal)
{
    start({"--fault", "vanish@2"});
    EXPECT_EQ(ask_version(), (std::vector<uint8_t>{53, 60}));
    write(kVersionRequest);
    EXPECT_EQ(sim_.WaitExit(kExitWaitMs), 0);
    int32_t result = 0;
    std::vector<uint8_t> rest = read(10, &result);
    EXPECT_TRUE(rest.empty());
    EXPECT_NE(result, 0) << "reading a vanished port fails";
    struct stat st;
    EXPECT_NE(lstat(sim_.link().c_str(), &st), 0);
    EXPECT_NE(e2e::ReadFile(sim_.report_path()).find("vanished=yes"), std::string::npos);
}

}  // namespace
