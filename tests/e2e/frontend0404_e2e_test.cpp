// The 04.04 front end as a J2534-1 04.04 application meets it: the client
// (client0404.cpp) loads the built libvexilor0404.so with dlopen and runs its
// session from two threads against the built vexilor-sim, which serves the
// default vehicle on a pseudo-terminal linked as COM7. Also: the library's
// dynamic export table. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/sim_process.h"

namespace {

using e2e::RunResult;

constexpr int kRunLimitMs = 120000;   // a client run that takes longer has hung

class FrontEnd0404E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        std::ofstream json(dir.passthru() + "/vexilor.json");
        json << "{\n  \"NAME\": \"Vexilor\",\n  \"VENDOR\": \"Vexilor\",\n"
             << "  \"FUNCTION_LIB\": \"" << VEXILOR0404_PATH << "\",\n"
             << "  \"SuppressPopups\": 1,\n  \"CAN\": true,\n  \"ISO15765\": true\n}\n";
    }

    e2e::TempFolder dir{"vexilor-0404-e2e"};
    e2e::SimProcess sim;
};

// The firmware stays at 53.60: the front end reads the versions without the
// update that the system's own PassThruReadVersion would start.
TEST_F(FrontEnd0404E2E, SessionFromTwoThreadsOnTheDefaultVehicle)
{
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7,
                          {"--baud", "750000", "--version", "53.60", "--adc", "1=1375"}, &error))
        << error;
    RunResult r = e2e::Run({CLIENT0404_PATH, VEXILOR0404_PATH, "COM7", "53.60", "13750"},
                           dir.env(), dir.file("client"), kRunLimitMs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("client0404: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    sim.Stop();
    EXPECT_EQ(sim.Report()["updates"], "0");
}

TEST(FrontEnd0404Exports, LibraryExportsExactlyThe0404Operations)
{
    const std::set<std::string> expected = {
        "PassThruOpen", "PassThruClose", "PassThruConnect", "PassThruDisconnect",
        "PassThruReadMsgs", "PassThruWriteMsgs", "PassThruStartPeriodicMsg",
        "PassThruStopPeriodicMsg", "PassThruStartMsgFilter", "PassThruStopMsgFilter",
        "PassThruSetProgrammingVoltage", "PassThruReadVersion", "PassThruGetLastError",
        "PassThruIoctl",
    };
    std::string cmd = std::string("nm -D --defined-only '") + VEXILOR0404_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        if (fields >> addr >> type >> name)
            defined.insert(name);
    }
    ASSERT_EQ(pclose(p), 0);
    EXPECT_EQ(defined, expected);
}

}  // namespace
