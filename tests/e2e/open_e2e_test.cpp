// PassThruOpen and PassThruClose as an application meets them: a small client
// loads the built libzorb32.so with dlopen and opens the interface that the
// built vexilor-sim serves on a pseudo-terminal linked as COM7 in a temporary
// dosdevices folder, with the device registered by a JSON file in a temporary
// pass-thru folder. Also: the library's dynamic export table. Real time,
// loose bounds only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRunLimitS = 60;          // a client run that takes longer has hung
constexpr int kSimStartLimitMs = 5000;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void SleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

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

// The child's exit status, or -1 when it had to be killed after `limit_s`.
int Wait(pid_t pid, int limit_s)
{
    for (long waited = 0; waited < limit_s * 1000L; waited += 20) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        SleepMs(20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
};

class OpenE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vexilor-open-e2e.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dosdevices = dir + "/dosdevices";
        passthru = dir + "/passthru";
        ASSERT_EQ(mkdir(dosdevices.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(passthru.c_str(), 0755), 0);
    }

    void TearDown() override
    {
        StopSim();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    void Register(bool suppress_popups)
    {
        std::ofstream json(passthru + "/vexilor.json");
        json << "{\n  \"NAME\": \"Vexilor\",\n  \"VENDOR\": \"Vexilor\",\n"
             << "  \"FUNCTION_LIB\": \"" << ZORB32_PATH << "\",\n  \"CAN\": true,\n"
             << (suppress_popups ? "  \"SuppressPopups\": 1,\n" : "") << "  \"ISO15765\": true\n}\n";
    }

    void StartSim(int port)
    {
        std::string link = dosdevices + "/com" + std::to_string(port);
        sim_pid = Spawn({VEXILOR_SIM_PATH, "--link", link, "--baud", "750000", "--report", dir + "/report"},
                        {}, dir + "/sim.out", dir + "/sim.err");
        ASSERT_GT(sim_pid, 0);
        struct stat st;
        for (int waited = 0; lstat(link.c_str(), &st) != 0; waited += 20) {
            ASSERT_LT(waited, kSimStartLimitMs) << "vexilor-sim did not start: " << ReadFile(dir + "/sim.err");
            SleepMs(20);
        }
    }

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

    RunResult RunClient(const std::vector<std::string>& args)
    {
        RunResult r;
        std::vector<std::string> argv = {OPEN_CLIENT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        pid_t pid = Spawn(argv, {"VEXILOR_DOSDEVICES=" + dosdevices, "VEXILOR_PASSTHRU_DIR=" + passthru},
                          dir + "/client.out", dir + "/client.err");
        EXPECT_GT(pid, 0);
        r.status = Wait(pid, kRunLimitS);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        r.seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
        r.out = ReadFile(dir + "/client.out");
        r.err = ReadFile(dir + "/client.err");
        return r;
    }

    std::string dir, dosdevices, passthru;
    pid_t sim_pid = -1;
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
    // Discovery's probe: the stop message, the version and revision requests.
    EXPECT_EQ(Report()["host_messages"], "3");
}

TEST_F(OpenE2E, NoInterfaceScansEveryPortAndReportsDeviceNotConnected)
{
    Register(true);
    RunResult r = RunClient({"open-null", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open=8 id=0\nlast=0 PassThruOpen device not connected\n");
    EXPECT_EQ(r.err, "");   // SuppressPopups: no message box line
    EXPECT_LT(r.seconds, 30.0);
}

TEST_F(OpenE2E, NotDetectedBoxAppearsOncePerProcess)
{
    Register(false);
    RunResult r = RunClient({"open-null", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "open=8 id=0\nopen=8 id=0\nlast=0 PassThruOpen device not connected\n");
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
    std::istringstream in(ReadFile(ZORB32_EXPORT_LIST));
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
