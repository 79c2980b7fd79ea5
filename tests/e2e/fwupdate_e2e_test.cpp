// The built fwupdate, run as a user runs it (stdin /dev/null), against the
// built vexilor-sim on a pseudo-terminal linked as COM3 in a temporary
// dosdevices folder: its console lines, its exit status, and what the
// simulated interface says it received. Real time, loose bounds only.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kPort = 3;
constexpr int kRunLimitS = 90;          // a run that takes longer has hung
constexpr int kSimStartLimitMs = 5000;
const std::string kFirstLine = "Programming 192768 bytes (0x000020000-0x00031100)\n";
const std::string kKeyLines = "\nUpdate complete, press any key to continue...\n";

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

void SleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

struct RunResult {
    int status = -1;   // exit status, or -1 when killed
    std::string out;
    std::string err;
};

// Starts `argv` with stdin from /dev/null and stdout/stderr into files.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& out_path, const std::string& err_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_store(extra_env);
    for (char** e = environ; *e; ++e)
        env_store.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_store)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for the child; kills it after `limit_s`. Returns its exit status or -1.
int Wait(pid_t pid, int limit_s)
{
    for (long waited = 0; waited < limit_s * 1000L; waited += 50) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        SleepMs(50);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

class FwupdateE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vexilor-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dosdevices = dir + "/dosdevices";
        passthru = dir + "/passthru";
        ASSERT_EQ(mkdir(dosdevices.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(passthru.c_str(), 0755), 0);
        size = Trim(Capture({VEXILOR_IMAGE_PATH, "--size"}));
        crc = Trim(Capture({VEXILOR_IMAGE_PATH, "--crc"}));
        ASSERT_EQ(size, "192768");
        ASSERT_EQ(crc.size(), 8u);
    }

    void TearDown() override
    {
        StopSim();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    std::string Capture(const std::vector<std::string>& args)
    {
        std::string out = dir + "/capture.out", err = dir + "/capture.err";
        pid_t pid = Spawn(args, {}, out, err);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(Wait(pid, kRunLimitS), 0) << ReadFile(err);
        return ReadFile(out);
    }

    // The simulated interface, paced at the cable's rate, expecting the
    // carried image; `extra` adds options (a version, a fault).
    void StartSim(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {VEXILOR_SIM_PATH,
                                         "--link", dosdevices + "/com" + std::to_string(kPort),
                                         "--baud", "750000",
                                         "--image-crc", crc,
                                         "--image-size", size,
                                         "--report", dir + "/report"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_pid = Spawn(args, {}, dir + "/sim.out", dir + "/sim.err");
        ASSERT_GT(sim_pid, 0);
        std::string link = dosdevices + "/com" + std::to_string(kPort);
        struct stat st;
        for (int waited = 0; lstat(link.c_str(), &st) != 0; waited += 20) {
            ASSERT_LT(waited, kSimStartLimitMs) << "vexilor-sim did not start: "
                                                << ReadFile(dir + "/sim.err");
            SleepMs(20);
        }
    }

    // Stops the simulator; its report is complete afterwards.
    void StopSim()
    {
        if (sim_pid <= 0)
            return;
        kill(sim_pid, SIGTERM);
        Wait(sim_pid, 10);
        sim_pid = -1;
    }

    std::map<std::string, std::string> Report()
    {
        std::map<std::string, std::string> values;
        std::istringstream in(ReadFile(dir + "/report"));
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }

    RunResult RunFwupdate()
    {
        RunResult r;
        std::string out = dir + "/fw.out", err = dir + "/fw.err";
        pid_t pid = Spawn({FWUPDATE_PATH},
                          {"VEXILOR_DOSDEVICES=" + dosdevices, "VEXILOR_PASSTHRU_DIR=" + passthru},
                          out, err);
        EXPECT_GT(pid, 0);
        r.status = Wait(pid, kRunLimitS);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        return r;
    }

    std::string dir, dosdevices, passthru, size, crc;
    pid_t sim_pid = -1;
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
    EXPECT_EQ(r.out, kFirstLine + "Firmware:   DLL:   API: \n" + kKeyLines);
    EXPECT_EQ(r.err, "ERROR: Vexilor not detected\n");
    EXPECT_NE(r.status, 0);
}

// The interface is found (it answers discovery's version and revision
// requests) and then falls silent: no update, a failing status.
TEST_F(FwupdateE2E, InterfaceThatStopsAnsweringGivesFailingStatus)
{
    StartSim({"--version", "53.60", "--fault", "drop@3+"});
    RunResult r = RunFwupdate();
    EXPECT_EQ(r.out, kFirstLine + "Firmware:   DLL:   API: \n" + kKeyLines);
    EXPECT_NE(r.status, 0);
    StopSim();
    EXPECT_EQ(Report()["updates"], "0");
}

}  // namespace
