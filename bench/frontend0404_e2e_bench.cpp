// How long a write through the 04.04 front end waits while another thread
// reads with a time-out of 1000 ms, end to end: the built libvexilor0404.so,
// loaded with dlopen into this process, against vexilor-sim paced at the
// cable's 750000 bit/s. A reader thread reads a CAN channel on which nothing
// arrives, so each of its reads waits its whole second; this thread writes
// one CAN frame (a functional tester-present that no controller answers) at
// varying points of that wait and times the call.
//
// Set against: the same write with no reader (measured in the same run), the
// line time of the write's device message (8 header bytes, 2 identifier
// bytes and 8 data bytes at 75000 bytes/s),
// and the 1000 ms it would wait if a read held the others off for its whole
// time-out.
//
// The programs are found beside this one in the build tree
// (<build>/bench/.. -> <build>/passthru0404/libvexilor0404.so,
// <build>/sim/vexilor-sim), or under $VEXILOR_BUILD_DIR.
#include <benchmark/benchmark.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/api0404.h"
#include "include/j2534_0404.h"
#include "bench/bench_support.h"
#include "tests/e2e/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPort = 3;
constexpr unsigned long kReadTimeoutMs = 1000;
constexpr unsigned long kWriteTimeoutMs = 1000;
constexpr unsigned long kRate = 500000;
constexpr double kLineBytesPerS = 750000.0 / 10.0;
constexpr double kWriteWireBytes = 8 + 2 + 8;   // one 11-bit frame's device message
constexpr unsigned kQuietId = 0x7FF;         // nobody sends it: the reader's filter
constexpr unsigned kFunctionalId = 0x7DF;

std::string g_build;


void SetFrame(PASSTHRU_MSG* msg, unsigned long id, const unsigned char* data, unsigned long size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = CAN;
    msg->Data[2] = (unsigned char)(id >> 8);
    msg->Data[3] = (unsigned char)id;
    memcpy(&msg->Data[4], data, size);
    msg->DataSize = 4 + size;
}

// The simulator, the loaded library, an open device and a CAN channel whose
// only pass filter lets nothing through.
struct Rig {
    e2e::TempFolder dir{"vexilor-bench0404"};
    e2e::SimProcess sim;
    Api0404 api{};
    unsigned long device = 0;
    unsigned long channel = 0;

    bool Start(std::string* error)
    {
        if (!dir.ok()) {
            *error = dir.error();
            return false;
        }
        if (!sim.Start(g_build + "/sim/vexilor-sim", dir, kPort,
                       {"--baud", "750000", "--version", "53.61"}, error))
            return false;
        // The library runs in this process: point it at the rig's folders.
        setenv("VEXILOR_DOSDEVICES", dir.dosdevices().c_str(), 1);
        setenv("VEXILOR_PASSTHRU_DIR", dir.passthru().c_str(), 1);
        std::string path = g_build + "/passthru0404/libvexilor0404.so";
        if (!LoadApi0404(path, &api, error))
            return false;
        char port[16];
        snprintf(port, sizeof port, "COM%u", kPort);
        if (api.Open(port, &device) != STATUS_NOERROR ||
            api.Connect(device, CAN, 0, kRate, &channel) != STATUS_NOERROR) {
            *error = "open or connect failed";
            return false;
        }
        static PASSTHRU_MSG mask, pattern;
        const unsigned char none[1] = {0};
        SetFrame(&mask, 0x7FF, none, 0);
        SetFrame(&pattern, kQuietId, none, 0);
        unsigned long filter = 0;
        if (api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter) !=
            STATUS_NOERROR) {
            *error = "filter failed";
            return false;
        }
        return true;
    }

    ~Rig()
    {
        if (channel)
            api.Disconnect(channel);
        if (device)
            api.Close(device);
        sim.Stop();
    }

    // Seconds one write of the functional tester-present took; negative when
    // it failed.
    double TimedWrite()
    {
        static PASSTHRU_MSG frame;
        const unsigned char tester_present[8] = {0x02, 0x3E, 0x80, 0, 0, 0, 0, 0};
        SetFrame(&frame, kFunctionalId, tester_present, sizeof tester_present);
        unsigned long count = 1;
        Clock::time_point start = Clock::now();
        long status = api.WriteMsgs(channel, &frame, &count, kWriteTimeoutMs);
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        return status == STATUS_NOERROR && count == 1 ? s : -1.0;
    }
};

void RunWrites(benchmark::State& state, bool with_reader)
{
    Rig rig;
    std::string error;
    if (!rig.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned> reads{0};
    std::thread reader;
    if (with_reader) {
        reader = std::thread([&] {
            static PASSTHRU_MSG msg;
            while (!stop) {
                unsigned long count = 1;
                rig.api.ReadMsgs(rig.channel, &msg, &count, kReadTimeoutMs);
                ++reads;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double total = 0, worst = 0;
    unsigned n = 0;
    bool failed = false;
    for (auto _ : state) {
        // Writes land at different points of the reader's one-second wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(37 + 61 * (n % 7)));
        double s = rig.TimedWrite();
        if (s < 0) {
            failed = true;
            state.SkipWithError("PassThruWriteMsgs failed");
            break;
        }
        state.SetIterationTime(s);
        total += s;
        worst = std::max(worst, s);
        ++n;
    }
    stop = true;
    if (reader.joinable())
        reader.join();
    if (failed || n == 0)
        return;
    const double line_s = kWriteWireBytes / kLineBytesPerS;
    state.counters["mean_ms"] = total / n * 1000.0;
    state.counters["worst_ms"] = worst * 1000.0;
    state.counters["line_ms"] = line_s * 1000.0;
    state.counters["mean_vs_line"] = total / n / line_s;
    state.counters["worst_vs_read_timeout"] = worst * 1000.0 / kReadTimeoutMs;
    if (with_reader)
        state.counters["reads"] = reads.load();
}

void BM_WriteAlone(benchmark::State& state) { RunWrites(state, false); }
BENCHMARK(BM_WriteAlone)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteDuringRead1000(benchmark::State& state) { RunWrites(state, true); }
BENCHMARK(BM_WriteDuringRead1000)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);


}  // namespace

int main(int argc, char** argv)
{
    g_build = BenchBuildDir();
    if (!BenchProgramsBuilt("frontend0404_e2e_bench", g_build,
                            {"/passthru0404/libvexilor0404.so", "/sim/vexilor-sim"},
                            "vexilor0404 and vexilor-sim"))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
