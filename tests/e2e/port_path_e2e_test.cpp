// Ports named by device path, as a Linux user meets them: vexilor-sim on a
// pseudo-terminal opened by its path through both libraries and with
// `vexilor --port`, discovery among stand-in device folders (the library's
// VEXILOR_SERIAL_FOLDERS) beside a silent terminal and a dangling link, the
// registration's COM-PORT tried first, a port the user may not open, and
// the text when nothing answers. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/library_session.h"
#include "tests/e2e/sim_process.h"

namespace {

using e2e::RunResult;

constexpr unsigned kPort = 7;
constexpr int kRunLimitMs = 60000;   // a run that takes longer has hung
// A port that opens and stays silent costs the probe's pauses and its wait
// for a reply: well under this.
constexpr double kSilentPortSeconds = 1.0;
// Starting the program, finding the simulator and reading its versions.
constexpr double kRunSeconds = 3.0;
const char kVinAnswer[] = "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31\n";

// A pseudo-terminal nobody answers on: its master is held, and what the
// library writes there can be read back.
struct SilentPty {
    SilentPty()
    {
        int slave = -1;
        char path[256];
        if (openpty(&master, &slave, path, nullptr, nullptr) == 0) {
            close(slave);
            name = path;
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    ~SilentPty()
    {
        if (master >= 0)
            close(master);
    }
    // The bytes written to the terminal so far.
    size_t Written()
    {
        char buffer[4096];
        size_t total = 0;
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            total += (size_t)n;
        return total;
    }
    int master = -1;
    std::string name;
};

class PortPathE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        Register({});
    }

    void Register(std::vector<std::string> members)
    {
        members.push_back("\"SuppressPopups\": 1");
        ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, members));
    }

    void StartSim()
    {
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, {"--trace", dir.file("trace")}, &error)) << error;
    }

    // The environment with the stand-in device folders of the test, if any.
    std::vector<std::string> Env() const
    {
        std::vector<std::string> env = dir.env();
        for (std::string& e : env)
            if (!folders.empty() && e.rfind("VEXILOR_SERIAL_FOLDERS=", 0) == 0)
                e = "VEXILOR_SERIAL_FOLDERS=" + folders;
        return env;
    }

    RunResult Run(const std::vector<std::string>& command)
    {
        return e2e::Run(command, Env(), dir.file("run"), kRunLimitMs);
    }

    RunResult Vexilor(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {VEXILOR_CLI_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return Run(command);
    }

    // Stand-in device folders: <serial>/by-id in the place of
    // /dev/serial/by-id, <serial>/dev in that of /dev.
    void MakeFolders()
    {
        for (const char* sub : {"/by-id", "/dev"})
            ASSERT_EQ(mkdir((dir.serial() + sub).c_str(), 0755), 0) << strerror(errno);
        folders = dir.serial() + "/by-id:" + dir.serial() + "/dev";
    }

    void Link(const std::string& target, const std::string& entry)
    {
        ASSERT_EQ(symlink(target.c_str(), (dir.serial() + "/" + entry).c_str()), 0) << entry;
    }

    e2e::TempFolder dir{"vexilor-path-e2e"};
    e2e::SimProcess sim;
    std::string folders;
};

// zorb32 through a J2534 client, the 04.04 front end through vexilor: the
// terminal's path as the port name reaches the simulated vehicle's VIN.
TEST_F(PortPathE2E, PathAsPortNameReadsTheVinThroughBothLibraries)
{
    StartSim();
    // No dosdevices entry: the library must open the path itself.
    ASSERT_EQ(unlink(sim.link().c_str()), 0);

    RunResult r = Run({READ_CLIENT_PATH, sim.pty(), "engine", "22F190"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("open=0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data=000007E862F190"), std::string::npos) << r.out;

    r = Vexilor({"uds", "--port", sim.pty(), "--tx", "7E0", "--rx", "7E8", "22", "F1", "90"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kVinAnswer);

    r = Vexilor({"info", "--port", sim.pty()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("interface            " + sim.pty() + "\nfirmware             ", 0), 0u) << r.out;

    r = Vexilor({"info", "--json", "--port", sim.pty()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"port\":\"" + sim.pty() + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\":\"" + sim.pty() + "\""), std::string::npos) << r.out;
}

// A COM port from the dosdevices folder shows the device behind it; the
// lower-case name a user may type names the same port.
TEST_F(PortPathE2E, InfoShowsTheComPortAndTheDeviceBehindIt)
{
    StartSim();
    for (const char* port : {"COM7", "com7"}) {
        RunResult r = Vexilor({"info", "--port", port});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("interface            COM7 (" + sim.pty() + ")\n", 0), 0u) << r.out;
    }
    RunResult r = Vexilor({"info", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"port\":\"COM7\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"path\":\"" + sim.pty() + "\""), std::string::npos) << r.out;
}

// No dosdevices entry: discovery walks the device folders. A dangling link
// and a kernel name of a device already tried are passed over, the on-board
// ttyS0 is never opened, a silent terminal costs its probe's waits, and the
// simulator is found under its stable name.
TEST_F(PortPathE2E, DiscoveryFindsTheInterfaceAmongTheSystemsDevices)
{
    MakeFolders();
    StartSim();
    SilentPty silent, onboard;
    ASSERT_FALSE(silent.name.empty());
    ASSERT_FALSE(onboard.name.empty());
    const std::string stable = dir.serial() + "/by-id/usb-Vexilor_sim-if00-port0";
    ASSERT_EQ(rename(sim.link().c_str(), stable.c_str()), 0) << strerror(errno);
    Link(silent.name, "by-id/usb-A_silent-if00-port0");
    Link("/nonexistent/ttyUSB7", "by-id/usb-B_gone-if00-port0");
    Link(silent.name, "dev/ttyUSB0");
    Link(sim.pty(), "dev/ttyACM0");
    Link(onboard.name, "dev/ttyS0");

    RunResult r = Vexilor({"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("interface            " + stable + "\n", 0), 0u) << r.out;
    EXPECT_GT(silent.Written(), 0u);       // probed, once
    EXPECT_EQ(onboard.Written(), 0u);      // never
    EXPECT_LT(r.seconds, kSilentPortSeconds + kRunSeconds);

    r = Vexilor({"uds", "--tx", "7E0", "--rx", "7E8", "22F190"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kVinAnswer);
}

// The registration's COM-PORT is the cable, tried before the COM ports of
// the dosdevices folder, where a silent terminal waits as COM9.
TEST_F(PortPathE2E, RegisteredComPortIsTriedFirst)
{
    StartSim();
    SilentPty silent;
    ASSERT_EQ(symlink(silent.name.c_str(), (dir.dosdevices() + "/com9").c_str()), 0);
    ASSERT_EQ(unlink(sim.link().c_str()), 0);
    Register({"\"COM-PORT\": \"" + sim.pty() + "\""});
    RunResult r = Vexilor({"info"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("interface            " + sim.pty() + "\n", 0), 0u) << r.out;
    EXPECT_EQ(silent.Written(), 0u);
}

// A port the user may not open says so, and what to do. Run as nobody: root
// opens any terminal.
TEST_F(PortPathE2E, PortTheUserCannotOpenGivesThePermissionText)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "runs the tool as the unprivileged user nobody, which needs root";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv (util-linux) to run the tool as nobody";
    StartSim();
    ASSERT_EQ(chmod(sim.pty().c_str(), 0600), 0);
    // The registration (SuppressPopups) stays readable to nobody.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Run unwrapped: a memory checker put before setpriv would check setpriv,
    // which ends by handing its process to the tool.
    const char* wrapper = getenv("VEXILOR_E2E_WRAPPER");
    const std::string saved = wrapper != nullptr ? wrapper : "";
    unsetenv("VEXILOR_E2E_WRAPPER");
    RunResult r = Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", VEXILOR_CLI_PATH,
                       "info", "--port", sim.pty()});
    if (wrapper != nullptr)
        setenv("VEXILOR_E2E_WRAPPER", saved.c_str(), 1);
    if (r.status == 126 || r.status == 127)
        GTEST_SKIP() << "nobody cannot run the built tool here: " << r.err;
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err, "vexilor: PassThruOpen(" + sim.pty() + ") failed: ERR_DEVICE_NOT_CONNECTED: " + sim.pty() +
                         ": permission denied: add the user to the dialout group\n");
}

// Nothing answers: the text says where discovery looked and what it tried.
TEST_F(PortPathE2E, NothingFoundListsWhereDiscoveryLooked)
{
    MakeFolders();
    SilentPty silent;
    Link(silent.name, "by-id/usb-A_silent-if00-port0");
    Link("/nonexistent/ttyUSB7", "dev/ttyUSB7");
    RunResult r = Vexilor({"info"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("vexilor: PassThruOpen(any port) failed: ERR_DEVICE_NOT_CONNECTED: Vexilor not found in ", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("/dev; tried usb-A_silent-if00-port0\n"), std::string::npos) << r.err;

    // A port named by a path that is not there.
    r = Vexilor({"info", "--port", "/nonexistent/ttyUSB0"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vexilor: PassThruOpen(/nonexistent/ttyUSB0) failed: ERR_DEVICE_NOT_CONNECTED: "
                     "/nonexistent/ttyUSB0: no such device\n");
}

// Port names the tool refuses before the interface is opened: exit status 2.
TEST_F(PortPathE2E, BadPortNamesAreRefusedBeforeTheInterfaceIsOpened)
{
    StartSim();
    for (const char* port : {"COM0", "COM010", "COM07", "COM2147483648", "COM99999999999999999999", "COM", "COM7x",
                             "tty7", "dev/ttyUSB0"}) {
        SCOPED_TRACE(port);
        RunResult r = Vexilor({"info", "--port", port});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("is not a port COMn"), std::string::npos) << r.err;
    }
    RunResult r = Vexilor({"info", "--port", "/" + std::string(4096, 'x')});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("longer than 4095 characters"), std::string::npos) << r.err;
    sim.Stop();
    EXPECT_TRUE(e2e::HostMessages(dir.file("trace")).empty()) << "the interface was opened";
}

}  // namespace
