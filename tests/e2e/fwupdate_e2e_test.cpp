// The built fwupdate, run as a user runs it (stdin /dev/null), against the
// built vexilor-sim on a pseudo-terminal linked as COM3 in a temporary
// dosdevices folder: its console lines, its exit status, and what the
// simulated interface says it received. Real time, loose bounds only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sim_process.h"

namespace {

using e2e::RunResult;

constexpr unsigned kPort = 3;
constexpr int kRunLimitMs = 90000;      // a run that takes longer has hung
const std::string kFirstLine = "Programming 192768 bytes (0x000020000-0x00031100)\n";
const std::string kKeyLines = "\nUpdate complete, press any key to continue...\n";
const std::string kFailedLines = "\nUpdate failed, press any key to continue...\n";
const std::string kRunAgain = "run fwupdate again";
const std::string kOldVersionNote = "the firmware version shown is the one read before the update";

class FwupdateE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        size = e2e::TrimLine(Capture({VEXILOR_IMAGE_PATH, "--size"}));
        crc = e2e::TrimLine(Capture({VEXILOR_IMAGE_PATH, "--crc"}));
        ASSERT_EQ(size, "192768");
        ASSERT_EQ(crc.size(), 8u);
    }

    std::string Capture(const std::vector<std::string>& args)
    {
        RunResult r = e2e::Run(args, {}, dir.file("capture"), kRunLimitMs);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The simulated interface, paced at the cable's rate, expecting the
    // carried image; `extra` adds options (a version, a fault).
    void StartSim(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--baud", "750000", "--image-crc", crc, "--image-size", size,
                                         "--trace", dir.file("trace")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, args, &error)) << error;
    }

    // On a failure, the simulator's own notes from its trace (update mode,
    // messages dropped after a gap on the line, the update's outcome) say
    // what the interface made of the bytes it got.
    void TearDown() override
    {
        StopSim();
        if (!HasFailure())
            return;
        std::istringstream trace(e2e::ReadFile(dir.file("trace")));
        std::string line, notes;
        while (std::getline(trace, line))
            if (line.find(" note ") != std::string::npos)
                notes += line + "\n";
        std::cerr << "vexilor-sim notes:\n" << notes;
    }

    // Stops the simulator; its report is complete afterwards.
    void StopSim() { sim.Stop(); }

    std::map<std::string, std::string> Report() { return sim.Report(); }

    RunResult RunFwupdate() { return e2e::Run({FWUPDATE_PATH}, dir.env(), dir.file("fw"), kRunLimitMs); }

    e2e::TempFolder dir{"vexilor-e2e"};
    e2e::SimProcess sim;
    std::string size, crc;
};

TEST_F(FwupdateE2E, UpdatesAnOutdatedInterfaceAndEveryImageByteArrives)
{
    StartSim({"--version", "53.60"});
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware: 53.61  DLL: 02.49  API: 02.02\n" + kKeyLines);
    EXPECT_EQ(r.err, "");   // stderr is no terminal: no progress display
    EXPECT_EQ(r.status, 0);

    StopSim();
    std::map<std::string, std::string> rep = Report();
    EXPECT_EQ(rep["version"], "53.61");
    EXPECT_EQ(rep["outcome"], "verified");
    EXPECT_EQ(rep["updates"], "1");
    EXPECT_EQ(rep["image_bytes"], "192768");
    EXPECT_EQ(rep["image_blocks"], "1506");
    EXPECT_EQ(rep["bad_blocks"], "0");
    EXPECT_EQ(rep["finish_length"], "192768");
    EXPECT_EQ(rep["image_crc"], crc);
}

// A loaded machine holds the simulator up in the middle of the transfer:
// the host's bytes wait in the terminal, and when it runs again they are the
// rest of the message it was reading, not the start of a new one.
TEST_F(FwupdateE2E, UpdateCompletesWhenTheInterfaceIsHeldUpDuringTheTransfer)
{
    constexpr int kHolds = 6, kHoldMs = 150, kBetweenMs = 250;
    StartSim({"--version", "53.60"});
    pid_t fw = e2e::Spawn({FWUPDATE_PATH}, dir.env(), dir.file("fw.out"), dir.file("fw.err"));
    ASSERT_GT(fw, 0);
    // Held up only once the transfer runs: a hold during discovery would be
    // an interface that does not answer its probe.
    for (int waited = 0; e2e::ReadFile(dir.file("trace")).find(" update mode") == std::string::npos; ++waited) {
        ASSERT_LT(waited, kRunLimitMs / 10) << "no update mode";
        usleep(10000);
    }
    for (int i = 0; i < kHolds; ++i) {
        usleep(kBetweenMs * 1000);
        sim.Hold(kHoldMs);
    }
    EXPECT_EQ(e2e::WaitExit(fw, kRunLimitMs), 0) << e2e::ReadFile(dir.file("fw.err"));
    StopSim();
    std::map<std::string, std::string> rep = Report();
    EXPECT_EQ(rep["outcome"], "verified");
    EXPECT_EQ(rep["bad_blocks"], "0");
    EXPECT_EQ(rep["partial_dropped"], "0");
}

TEST_F(FwupdateE2E, CurrentInterfaceIsOnlyAskedItsVersion)
{
    StartSim({"--version", "53.61"});
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware: 53.61  DLL: 02.49  API: 02.02\n" + kKeyLines);
    EXPECT_EQ(r.status, 0);
    StopSim();
    std::map<std::string, std::string> rep = Report();
    EXPECT_EQ(rep["updates"], "0");
    EXPECT_EQ(rep["image_blocks"], "0");
    EXPECT_EQ(rep["update_state"], "idle");
}

TEST_F(FwupdateE2E, NoInterfacePrintsEmptyTextsAndFails)
{
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware:   DLL:   API: \n" + kFailedLines);
    EXPECT_EQ(r.err.rfind("ERROR: Vexilor not detected\nfwupdate: no interface found", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(kRunAgain), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
}

// The interface is found (it answers discovery's version and revision
// requests) and then falls silent: no update, a failing status.
TEST_F(FwupdateE2E, InterfaceThatStopsAnsweringGivesFailingStatus)
{
    StartSim({"--version", "53.60", "--fault", "drop@3+"});
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware:   DLL:   API: \n" + kFailedLines);
    EXPECT_NE(r.err.find("did not answer the version request"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    StopSim();
    EXPECT_EQ(Report()["updates"], "0");
}

// The interface takes the whole image and verifies it (it runs 53.61), but
// its answer to the version read after the update never arrives: the run
// fails, shows the version read before, and says so.
class FwupdateAfterUpdateFault : public FwupdateE2E {
protected:
    void RunWithFault(const std::string& fault)
    {
        StartSim({"--version", "53.60", "--fault", fault});
        RunResult r = RunFwupdate();
        EXPECT_EQ(r.out, kFirstLine + "Firmware: 53.60  DLL: 02.49  API: 02.02\n" + kFailedLines);
        EXPECT_NE(r.err.find("fwupdate: firmware 53.61 was sent, but the version request after the "
                             "update was not answered"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(kOldVersionNote), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(kRunAgain), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Update complete"), std::string::npos);
        EXPECT_EQ(r.status, 1);
        StopSim();
        std::map<std::string, std::string> rep = Report();
        EXPECT_EQ(rep["outcome"], "verified");
        EXPECT_EQ(rep["version"], "53.61");
    }
};

TEST_F(FwupdateAfterUpdateFault, InterfaceVanishingAfterTheTransferIsAFailure) { RunWithFault("vanish@4"); }
TEST_F(FwupdateAfterUpdateFault, AnswersDroppedAfterTheTransferAreAFailure) { RunWithFault("drop@4+"); }
TEST_F(FwupdateAfterUpdateFault, InterfaceSilentAfterTheTransferIsAFailure) { RunWithFault("silent@4"); }

// The interface vanishes instead of answering the first version read of the
// update: nothing is sent, no version is known.
TEST_F(FwupdateE2E, InterfaceVanishingBeforeTheVersionReadIsAFailure)
{
    StartSim({"--version", "53.60", "--fault", "vanish@3"});
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware:   DLL:   API: \n" + kFailedLines);
    EXPECT_NE(r.err.find("did not answer the version request; nothing was sent"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(kRunAgain), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
    StopSim();
    EXPECT_EQ(Report()["updates"], "0");
}

}  // namespace
