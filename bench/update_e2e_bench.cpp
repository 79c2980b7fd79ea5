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

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/sim_process.h"

namespace {

constexpr double kLineBytesPerS = 750000.0 / 10.0;
constexpr unsigned kBlocks = 1506;
constexpr unsigned kBlockWireBytes = 8 + 136;
constexpr unsigned kFinishWireBytes = 8 + 8;
constexpr double kFixedWaitsS = 0.500 + 6.425 + 4 * 0.100 + 0.100;
constexpr int kRunLimitMs = 120000;
constexpr int kImageToolLimitMs = 10000;
constexpr unsigned kPort = 3;

std::string g_build;

// One temporary folder with a dosdevices entry served by vexilor-sim.
struct Rig {
    e2e::TempFolder dir{"vexilor-bench"};
    e2e::SimProcess sim;

    bool Start(const std::string& version, std::string* error)
    {
        if (!dir.ok()) {
            *error = dir.error();
            return false;
        }
        std::string image = g_build + "/updater/vexilor-image";
        e2e::RunResult size = e2e::Run({image, "--size"}, {}, dir.file("size"), kImageToolLimitMs);
        e2e::RunResult crc = e2e::Run({image, "--crc"}, {}, dir.file("crc"), kImageToolLimitMs);
        if (size.status != 0 || crc.status != 0) {
            *error = "cannot run " + image;
            return false;
        }
        return sim.Start(g_build + "/sim/vexilor-sim", dir, kPort,
                         {"--baud", "750000", "--version", version, "--image-size", e2e::TrimLine(size.out),
                          "--image-crc", e2e::TrimLine(crc.out), "--trace", dir.file("trace")},
                         error);
    }

    // Seconds fwupdate took, or a negative value when it failed.
    double RunFwupdate()
    {
        e2e::RunResult r = e2e::Run({g_build + "/updater/fwupdate"}, dir.env(), dir.file("fw"), kRunLimitMs);
        return r.status == 0 ? r.seconds : -1.0;
    }

    void Stop() { sim.Stop(); }

    // Simulator time from the first image block's arrival to the finish
    // message's, in seconds; negative when the trace lacks them.
    double TransferSpan()
    {
        std::istringstream in(e2e::ReadFile(dir.file("trace")));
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


}  // namespace

int main(int argc, char** argv)
{
    g_build = BenchBuildDir();
    if (!BenchProgramsBuilt("update_e2e_bench", g_build,
                            {"/updater/fwupdate", "/updater/vexilor-image", "/sim/vexilor-sim"},
                            "fwupdate, vexilor-image and vexilor-sim"))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
