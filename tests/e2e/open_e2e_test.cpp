// PassThruOpen and PassThruClose as an application meets them: a small client
// loads the built libzorb32.so with dlopen and opens the interface that the
// built vexilor-sim serves on a pseudo-terminal linked as COM7 in a temporary
// dosdevices folder, with the device registered by a JSON file in a temporary
// pass-thru folder. Also: the library's dynamic export table. Real time,
// loose bounds only.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_session.h"

namespace {

using e2e::RunResult;

constexpr int kRunLimitMs = 60000;      // a client run that takes longer has hung

class OpenE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.ok()) << dir.error(); }

    void Register(bool suppress_popups)
    {
        std::vector<std::string> members = {"\"CAN\": true"};
        if (suppress_popups)
            members.push_back("\"SuppressPopups\": 1");
        members.push_back("\"ISO15765\": true");
        ASSERT_TRUE(e2e::WriteRegistration(dir, ZORB32_PATH, members));
    }

    void StartSim(unsigned port)
    {
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, port, {"--baud", "750000"}, &error)) << error;
    }

    void StopSim() { sim.Stop(); }

    std::map<std::string, std::string> Report() { return sim.Report(); }

    RunResult RunClient(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {OPEN_CLIENT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::Run(argv, dir.env(), dir.file("client"), kRunLimitMs);
    }

    e2e::TempFolder dir{"vexilor-open-e2e"};
    e2e::SimProcess sim;
};

TEST_F(OpenE2E, OpensAndClosesInterfaceOnNamedPort)
{
    Register(true);
    StartSim(7);
    RunResult r = RunClient({"open", "COM7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open=0 id=7\nclose=0\n");
    EXPECT_EQ(r.err, "");
    StopSim();
    // Discovery's probe: the stop message, the version and revision
    // requests; the close's stop message and version request.
    EXPECT_EQ(Report()["host_messages"], "5");
}

TEST_F(OpenE2E, NoInterfaceScansEveryPortAndReportsDeviceNotConnected)
{
    Register(true);
    RunResult r = RunClient({"open-null", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text says where discovery looked: the folders, cut to fit 80
    // characters from their start, and that no port was there.
    EXPECT_EQ(r.out.rfind("open=8 id=0\nlast=0 Vexilor not found in ...", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find(", /tmp/")), ", " + dir.serial() + "; no port there\n") << r.out;
    EXPECT_EQ(r.err, "");   // SuppressPopups: no message box line
    EXPECT_LT(r.seconds, 30.0);
}

TEST_F(OpenE2E, NotDetectedBoxAppearsOncePerProcess)
{
    Register(false);
    RunResult r = RunClient({"open-null", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("open=8 id=0\nopen=8 id=0\nlast=0 Vexilor not found in ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "ERROR: Vexilor not detected\n");
}

TEST_F(OpenE2E, ClientResolvesOperationsButNoInternalName)
{
    RunResult r = RunClient({"symbols"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("missing"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("found JmsgReceiveMsgs"), std::string::npos) << r.out;
    for (const char* name : {"JmsgReceiveMsgs", "DbgMsg", "ChannelStatus", "com_buf"})
        EXPECT_NE(r.out.find(std::string("hidden ") + name + "\n"), std::string::npos) << name;
}

// Plain names of the export list (Name@N and Name alike give Name).
std::set<std::string> ExportList()
{
    std::set<std::string> names;
    std::istringstream in(e2e::ReadFile(ZORB32_EXPORT_LIST));
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == ';' || line.compare(b, 7, "EXPORTS") == 0)
            continue;
        size_t e = line.find_first_of("@ \t\r", b);
        names.insert(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return names;
}

TEST(OpenE2EExports, LibraryExportsOnlyItsOperations)
{
    std::set<std::string> allowed = ExportList();
    ASSERT_FALSE(allowed.empty());
    std::string cmd = std::string("nm -D --defined-only '") + ZORB32_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> defined;
    std::vector<std::string> unexpected;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream fields(line);
        std::string addr, type, name;
        if (!(fields >> addr >> type >> name))
            continue;
        defined.insert(name);
        if (allowed.count(name) == 0)
            unexpected.push_back(type + " " + name);
    }
    ASSERT_EQ(pclose(p), 0);
    for (const char* name : {"com_open", "com_close", "com_read", "com_write", "com_ioctl", "com_rx_count",
                             "com_set_timeout", "com_set_dtr", "com_set_rts", "PassThruOpen", "PassThruClose",
                             "PassThruGetLastError"})
        EXPECT_EQ(defined.count(name), 1u) << name;
    EXPECT_TRUE(unexpected.empty()) << testing::PrintToString(unexpected);
}

}  // namespace
