// Wall time of a whole firmware update, end to end: the built fwupdate against
// vexilor-sim paced at the cable's 750000 bit/s (10 bits per byte, so 75000
// bytes/s), beside the floor the line and the procedure's fixed waits set.
//
//   line floor    1506 blocks x 144 bytes / 75000 bytes/s   = 2.892 s
//   fixed waits   update mode 500 ms + finish 6425 ms
//                 + discovery's probe 4 x 100 ms + revision 100 ms = 7.425 s
//
// The transfer itself (first block to finish message, on the simulator's
// clock, from its trace) is also set against the line time of the same bytes.
// A second benchmark times a run against an interface that is already current
// (discovery's scan and probe and one version read).
//
// The programs are found beside this one in the build tree
// (<build>/bench/.. -> <build>/updater/fwupdate, <build>/sim/vexilor-sim),
// or under $VEXILOR_BUILD_DIR.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kLineBytesPerS = 750000.0 / 10.0;
constexpr unsigned kBlocks = 1506;
constexpr unsigned kBlockWireBytes = 8 + 136;
constexpr unsigned kFinishWireBytes = 8 + 8;
constexpr double kFixedWaitsS = 0.500 + 6.425 + 4 * 0.100 + 0.100;
constexpr int kRunLimitS = 120;
constexpr int kPort = 3;

std::string g_build;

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

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& out_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (out_path + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env(extra_env);
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int Wait(pid_t pid, int limit_s)
{
    for (long waited = 0; waited < limit_s * 1000L; waited += 10) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        SleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// One temporary folder with a dosdevices entry served by vexilor-sim.
struct Rig {
    std::string dir, dosdevices, passthru;
    pid_t sim = -1;

    bool Start(const std::string& version, std::string* error)
    {
        char tmpl[] = "/tmp/vexilor-bench.XXXXXX";
        if (!mkdtemp(tmpl)) {
            *error = "mkdtemp failed";
            return false;
        }
        dir = tmpl;
        dosdevices = dir + "/dosdevices";
        passthru = dir + "/passthru";
        mkdir(dosdevices.c_str(), 0755);
        mkdir(passthru.c_str(), 0755);
        std::string image = g_build + "/updater/vexilor-image";
        pid_t p = Spawn({image, "--size"}, {}, dir + "/size");
        if (p < 0 || Wait(p, 10) != 0) {
            *error = "cannot run " + image;
            return false;
        }
        p = Spawn({image, "--crc"}, {}, dir + "/crc");
        if (p < 0 || Wait(p, 10) != 0) {
            *error = "cannot run " + image;
            return false;
        }
        std::string link = dosdevices + "/com" + std::to_string(kPort);
        sim = Spawn({g_build + "/sim/vexilor-sim", "--link", link, "--baud", "750000", "--version",
                     version, "--image-size", Trim(ReadFile(dir + "/size")), "--image-crc",
                     Trim(ReadFile(dir + "/crc")), "--trace", dir + "/trace", "--report",
                     dir + "/report"},
                    {}, dir + "/sim.out");
        struct stat st;
        for (int waited = 0; lstat(link.c_str(), &st) != 0; waited += 10) {
            if (sim < 0 || waited > 5000) {
                *error = "vexilor-sim did not start: " + ReadFile(dir + "/sim.out.err");
                return false;
            }
            SleepMs(10);
        }
        return true;
    }

    // Seconds fwupdate took, or a negative value when it failed.
    double RunFwupdate()
    {
        auto start = std::chrono::steady_clock::now();
        pid_t p = Spawn({g_build + "/updater/fwupdate"},
                        {"VEXILOR_DOSDEVICES=" + dosdevices, "VEXILOR_PASSTHRU_DIR=" + passthru},
                        dir + "/fw.out");
        int status = p < 0 ? -1 : Wait(p, kRunLimitS);
        auto end = std::chrono::steady_clock::now();
        if (status != 0)
            return -1.0;
        return std::chrono::duration<double>(end - start).count();
    }

    void Stop()
    {
        if (sim > 0) {
            kill(sim, SIGTERM);
            Wait(sim, 10);
            sim = -1;
        }
    }

    // Simulator time from the first image block's arrival to the finish
    // message's, in seconds; negative when the trace lacks them.
    double TransferSpan()
    {
        std::istringstream in(ReadFile(dir + "/trace"));
        std::string line;
        double first = -1.0, finish = -1.0;
        while (std::getline(in, line)) {
            unsigned s = 0, ms = 0, id = 0, size = 0, dev_op = 0;
            char kind[16] = "";
            if (sscanf(line.c_str(), " %u.%u %15s %x %x %x", &s, &ms, kind, &id, &size, &dev_op) != 6 ||
                strcmp(kind, "host") != 0)
                continue;
            double t = s + ms / 1000.0;
            if (dev_op == 0xE3 && first < 0)
                first = t;
            if (dev_op == 0xE0)
                finish = t;
        }
        return first >= 0 && finish >= first ? finish - first : -1.0;
    }

    ~Rig()
    {
        Stop();
        if (!dir.empty()) {
            std::string cmd = "rm -rf '" + dir + "'";
            if (system(cmd.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", dir.c_str());
        }
    }
};

void BM_UpdateOutdatedInterface(benchmark::State& state)
{
    const double line_floor = kBlocks * kBlockWireBytes / kLineBytesPerS;
    const double floor_total = line_floor + kFixedWaitsS;
    const double span_floor = ((kBlocks - 1) * kBlockWireBytes + kFinishWireBytes) / kLineBytesPerS;
    double update_s = 0, span_s = 0;
    for (auto _ : state) {
        Rig rig;
        std::string error;
        if (!rig.Start("53.60", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        double t = rig.RunFwupdate();
        rig.Stop();
        if (t < 0) {
            state.SkipWithError("fwupdate did not confirm the update");
            return;
        }
        state.SetIterationTime(t);
        update_s += t;
        span_s += rig.TransferSpan();
    }
    double n = (double)state.iterations();
    state.counters["update_s"] = update_s / n;
    state.counters["floor_s"] = floor_total;
    state.counters["vs_floor"] = update_s / n / floor_total;
    state.counters["transfer_s"] = span_s / n;
    state.counters["line_s"] = span_floor;
    state.counters["transfer_vs_line"] = span_s / n / span_floor;
}
BENCHMARK(BM_UpdateOutdatedInterface)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

void BM_CurrentInterface(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        std::string error;
        if (!rig.Start("53.61", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        double t = rig.RunFwupdate();
        if (t < 0) {
            state.SkipWithError("fwupdate failed against a current interface");
            return;
        }
        state.SetIterationTime(t);
    }
    // Discovery's probe alone waits 0.4 s; the version read adds a reply.
    state.counters["probe_waits_s"] = 4 * 0.100;
}
BENCHMARK(BM_CurrentInterface)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string DefaultBuildDir()
{
    if (const char* env = getenv("VEXILOR_BUILD_DIR"))
        return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ".";
    std::string path(exe, (size_t)n);
    path = path.substr(0, path.rfind('/'));          // <build>/bench
    return path.substr(0, path.rfind('/'));          // <build>
}

}  // namespace

int main(int argc, char** argv)
{
    g_build = DefaultBuildDir();
    for (const char* prog : {"/updater/fwupdate", "/updater/vexilor-image", "/sim/vexilor-sim"}) {
        if (access((g_build + prog).c_str(), X_OK) != 0) {
            fprintf(stderr, "update_e2e_bench: %s%s is missing; build fwupdate, vexilor-image "
                            "and vexilor-sim first (or set VEXILOR_BUILD_DIR)\n",
                    g_build.c_str(), prog);
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
