// The interface's own services as an application meets them: a small client
// loads the built libzorb32.so with dlopen and drives them against the built
// vexilor-sim on a pseudo-terminal linked as COM7. Real time, loose bounds
// only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/library_session.h"

namespace {

using e2e::RunResult;

constexpr unsigned kPort = 7;
constexpr int kRunLimitMs = 60000;      // a client run that takes longer has hung

class DeviceE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR_LIBRARY_PATH, {"\"SuppressPopups\": 1"}));
    }

    void StartSim(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--baud", "750000"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, args, &error)) << error;
    }

    RunResult RunClient(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {DEVICE_CLIENT_PATH, "COM7"};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::Run(argv, dir.env(), dir.file("client"), kRunLimitMs);
    }

    // The simulator started with `sim_args`, then one client run with `args`
    // that ends well and prints `out`.
    void ExpectRun(const std::vector<std::string>& sim_args, const std::vector<std::string>& args,
                   const std::string& out)
    {
        ASSERT_NO_FATAL_FAILURE(StartSim(sim_args));
        RunResult r = RunClient(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
    }

    e2e::TempFolder dir{"vexilor-device-e2e"};
    e2e::SimProcess sim;
};

TEST_F(DeviceE2E, ThousandBytesOfMemoryWrittenAndReadBack)
{
    StartSim();
    RunResult r = RunClient({"mem", "0x1000", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open=0\nwrite=0\nread=0 same=1\nclose=0\n");
    sim.Stop();
    // The probe's three messages, eight chunks each way, and the close's
    // stop and version request.
    EXPECT_EQ(sim.Report()["host_messages"], "21");
}

TEST_F(DeviceE2E, BatteryVoltageTheSimulatorIsSetTo)
{
    ExpectRun({"--adc", "1=1387"}, {"vbatt"}, "open=0\nvbatt=0 mv=13870\nclose=0\n");
}

// The output on pin 13 is measured back on the programming-voltage input.
TEST_F(DeviceE2E, ProgrammingVoltageOnPin13ReadsBack)
{
    StartSim();
    RunResult r = RunClient({"progv", "13", "18500"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open=0\nset=0\nread=0 mv=18500\noff=0\nread=0 mv=0\nclose=0\n");
    // Another pin is refused and the output keeps its state.
    r = RunClient({"progv", "15", "12000"});
    EXPECT_EQ(r.out,
              "open=0\nset=1\nlast=PassThruSetProgrammingVoltage pin number not supported\n"
              "read=0 mv=0\noff=1\nread=0 mv=0\nclose=0\n");
}

// The output the simulator starts with is what the library reads.
TEST_F(DeviceE2E, ProgrammingVoltageTheSimulatorStartsWith)
{
    ExpectRun({"--prog-voltage", "12000"}, {"vprog"}, "open=0\nvprog=0 mv=12000\nclose=0\n");
}

// Line 1 written with the low byte of the value, then both lines read; line
// 2 as the simulator was told.
TEST_F(DeviceE2E, DigitalLinesWrittenAndRead)
{
    ExpectRun({"--dio", "2=1"}, {"dio", "0x203"},
              "open=0\nwrite=0\nread=0 state=3\nread=0 state=1\nclose=0\n");
}

// The simulated vehicle's K-line ECU answers the five-baud address 33 with the
// key bytes 08 08.
TEST_F(DeviceE2E, FiveBaudInitOfTheIso9141EcuGivesItsKeyBytes)
{
    ExpectRun({}, {"fivebaud", "33"}, "open=0\nconnect=0\ninit=0 keys=08 08\ndisconnect=0\nclose=0\n");
}

// Fast initialisation with StartCommunication, then engine speed requested
// (01 0C) and the whole answer read back, its checksum behind it.
TEST_F(DeviceE2E, FastInitOfTheIso14230EcuThenARequestAndItsAnswer)
{
    ExpectRun({}, {"fastinit", "C133F181", "C233F1010C"},
              "open=0\nconnect=0\n"
              "init=0 answer=83F110C1EF8F+C3 rx=0\n"
              "write=0 count=1\n"
              "read=0 count=1 answer=84F110410C0BB8+95 rx=0\n"
              "disconnect=0\nclose=0\n");
}

// What the simulator's command line puts into the interface's memory is
// what the library reads there.
TEST_F(DeviceE2E, MemoryTheSimulatorHoldsIsReadThroughTheLibrary)
{
    ExpectRun({"--memory", "2FFE=0123456789ABCDEF"}, {"peek", "0x2FFC", "12"},
              "open=0\nread=0 bytes=FFFF0123456789ABCDEFFFFF\nclose=0\n");
}

}  // namespace
