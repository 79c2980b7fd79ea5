// The vehicle behind vexilor-sim end to end: the built program on a
// pseudo-terminal, the serial driver on that COM port, and a UDS request to
// the engine ECU (7E0/7E8) answered through the interface's flow control.
// The built-in vehicle answers with its VIN; a vehicle file changes it; a
// wrong vehicle file stops the program at once.
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "link/jmsg.h"
#include "tests/e2e/serial_fixture.h"
#include "tests/sim/wire.h"

namespace {

constexpr unsigned kPort = 9;
constexpr int kAnswerWaitMs = 3000;
constexpr int kExitWaitMs = 5000;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

class VehicleE2E : public SerialSimTest {
protected:
    VehicleE2E() : SerialSimTest("vexilor-vehicle-e2e", kPort) {}

    // The payload of the ISO 15765 answer from 7E8, reassembled from the
    // frames the interface passes up.
    std::string read_answer()
    {
        Bytes stream, payload;
        size_t expected = 0;
        auto start = Clock::now();
        while (std::chrono::duration<double, std::milli>(Clock::now() - start).count() < kAnswerWaitMs) {
            uint8_t buf[256];
            uint32_t n = 0;
            if (com_read(&h_, buf, sizeof buf, &n) != 0) break;
            stream.insert(stream.end(), buf, buf + n);
            while (stream.size() >= JMSG_HEADER_SIZE && stream.size() >= JMSG_HEADER_SIZE + stream[1]) {
                Bytes m(stream.begin(), stream.begin() + JMSG_HEADER_SIZE + stream[1]);
                stream.erase(stream.begin(), stream.begin() + (ptrdiff_t)m.size());
                if (m[2] != 0x12 || m.size() < 11 || m[8] != 0x07 || m[9] != 0xE8) continue;
                const uint8_t pci = m[10];
                if ((pci & 0xF0) == 0x00) return std::string(m.begin() + 11, m.begin() + 11 + (pci & 0x0F));
                if ((pci & 0xF0) == 0x10) {
                    expected = ((pci & 0x0F) << 8) | m[11];
                    payload.assign(m.begin() + 12, m.end());
                } else if ((pci & 0xF0) == 0x20) {
                    payload.insert(payload.end(), m.begin() + 11, m.end());
                }
                if (expected != 0 && payload.size() >= expected) return std::string(payload.begin(), payload.begin() + (ptrdiff_t)expected);
            }
        }
        return "";
    }
    // ISO 15765 on the high-speed bus, a flow-control filter for 7E8, and
    // "22 F1 90" to 7E0.
    std::string ask_vin()
    {
        write(wire::msg(0x20, 0x00, {}));
        write(wire::msg(0x23, 0x01, {0xFF, 0xFF}));
        write(wire::msg(0x23, 0x02, {0x07, 0xE8}));
        write(wire::msg(0x23, 0x03, {0x07, 0xE0, 0x30, 0x00, 0x00}));
        write(wire::msg(0x23, 0x05, {0x07, 0xE0, 0x03, 0x22, 0xF1, 0x90}, 0, 1000));
        std::string a = read_answer();
        return a.size() == 20 && a.compare(0, 3, "\x62\xF1\x90") == 0 ? a.substr(3) : "answer of " + std::to_string(a.size()) + " bytes";
    }
};

TEST_F(VehicleE2E, BuiltInVehicleAnswersWithItsVinAndTheBusTraceShowsTheFrames)
{
    start({"--bus-trace", dir_.file("bus")});
    EXPECT_EQ(ask_vin(), "VXLSIM00000000001");
    sim_.Stop();
    const std::string trace = e2e::ReadFile(dir_.file("bus"));
    EXPECT_NE(trace.find(") hs 7E0#0322F190\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(") hs 7E8#101462F19056584C\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(") hs 7E0#300000\n"), std::string::npos) << "the filter's flow control\n" << trace;
    EXPECT_EQ(trace.rfind("(", 0), 0u) << trace;
}

TEST_F(VehicleE2E, VehicleFileChangesTheAnswer)
{
    const std::string path = dir_.file("car.json");
    std::ofstream(path) << R"({"ecus": [{"name": "engine", "vin": "ABCDEFGHJKLMNPRST"}]})";
    start({"--vehicle", path});
    EXPECT_EQ(ask_vin(), "ABCDEFGHJKLMNPRST");
}

TEST_F(VehicleE2E, WrongVehicleFileStopsTheProgram)
{
    ASSERT_TRUE(dir_.ok()) << dir_.error();
    const std::string path = dir_.file("bad.json");
    std::ofstream(path) << R"({"ecus": [{"bus": "can"}]})";
    e2e::RunResult r = e2e::Run({VEXILOR_SIM_PATH, "--vehicle", path}, {}, dir_.file("bad"), kExitWaitMs);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ecus[0].bus is not hs, ms or sw"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no terminal is served";
}

}  // namespace
