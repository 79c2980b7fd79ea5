// How long an answer takes to reach the application, end to end: the built
// libzorb32.so (loaded with dlopen, as a J2534 client loads it) against
// vexilor-sim on a pseudo-terminal, paced at the cable's 750000 bit/s, with
// the simulated vehicle's 11-bit engine ECU (7E0/7E8) on the 500000 bit/s bus.
//
//   idle        PassThruReadMsgs, Timeout 0, on a channel with nothing to read
//   idle 1 s    the same with Timeout 1000: the CPU time the wait costs
//   single      write 22 F1 86, read (Timeout 100) until the answer
//               62 F1 86 xx, a single frame
//   4000 bytes  write 22 DF 9D, read until the 4000-byte answer is whole
//               (the first-frame indication, then the message)
//
// Beside each the time the bytes involved need on the line (10 bits a byte)
// and on the bus, and the ECU's own answer delay; line and bus overlap while
// a long answer streams, so the floor is the slower of the two plus the
// ECU's delay. The bus time is the simulated bus's own (sim::can_frame_bits:
// an 11-bit frame of 8 data bytes takes 135 bits there, stuff bits at their
// worst), the floor no client of the simulator can beat; floor_111_ms gives
// the floor with frames of 111 bits, without stuff bits, as a bus of
// friendlier data would carry them. The ratio is the measured median over
// the floor, and each case shows its goal: the idle read within 1 ms, the
// single frame within the floor + 2 ms, the long answer within 1.05 x the
// floor (meets_goal 1 or 0).
//
// The programs come from the build tree (compile definitions).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "include/j2534.h"
#include "sim/can_frame.h"
#include "tests/e2e/library_session.h"

namespace {

constexpr unsigned kPort = 11;
constexpr double kLineBytesPerMs = 750000.0 / 10.0 / 1000.0;
constexpr double kBusBitsPerMs = 500000.0 / 1000.0;
constexpr double kFrameBits111 = 111;          // 11-bit identifier, 8 data bytes, no stuffing
const double kFrameBits = sim::can_frame_bits(false, 8);   // as the simulated bus carries it
constexpr double kHostMsgBytes = 8;            // header of a device message
constexpr double kFrameMsgBytes = 8 + 2 + 8;   // a received 11-bit frame
constexpr double kEcuDelayMs = 2;              // the simulated ECU's answer delay
constexpr double kIdleGoalMs = 1;
constexpr unsigned long kIdleReadMs = 1000;
constexpr double kIdleCpuGoalPct = 1;
constexpr double kSingleGoalAboveFloorMs = 2;
constexpr double kLongGoalOfFloor = 1.05;
constexpr unsigned long kWriteTimeoutMs = 100;
constexpr unsigned long kReadTimeoutMs = 100;
constexpr int kReadsMax = 50;

struct Rig : e2e::LibrarySession {
    Rig() : LibrarySession("vexilor-roundtrip", ZORB32_PATH) {}

    unsigned long device = 0;
    unsigned long channel = 0;
    std::string error;

    bool Start()
    {
        if (!Prepare({"\"SuppressPopups\": 1", "\"ISO15765\": true"}, &error))
            return false;
        if (!StartSim(VEXILOR_SIM_PATH, kPort, {"--baud", "750000"}, &error))
            return false;
        if (!LoadLibrary(&error))
            return false;
        std::string port = "COM" + std::to_string(kPort);
        if (open((void*)port.c_str(), &device) != STATUS_NOERROR) {
            error = "PassThruOpen failed";
            return false;
        }
        if (connect(ISO15765, 0, &channel) != STATUS_NOERROR) {
            error = "PassThruConnect failed";
            return false;
        }
        static PASSTHRU_MSG mask, pattern, flow;
        Set(&mask, {0xFF, 0xFF, 0xFF, 0xFF});
        Set(&pattern, {0x00, 0x00, 0x07, 0xE8});
        Set(&flow, {0x00, 0x00, 0x07, 0xE0});
        unsigned long id = 0;
        if (start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id) != STATUS_NOERROR) {
            error = "PassThruStartMsgFilter failed";
            return false;
        }
        return true;
    }

    static void Set(PASSTHRU_MSG* m, const std::vector<unsigned char>& bytes)
    {
        e2e::SetMessage(m, ISO15765, bytes);
    }

    // Writes the request to the engine ECU and reads until a whole answer of
    // `answer_size` bytes came; false when it did not.
    bool Exchange(const std::vector<unsigned char>& request, unsigned long answer_size)
    {
        static PASSTHRU_MSG out, in;
        std::vector<unsigned char> bytes(request.size() + 4);
        const unsigned char id[] = {0x00, 0x00, 0x07, 0xE0};   // to the engine ECU
        std::copy(id, id + 4, bytes.begin());
        std::copy(request.begin(), request.end(), bytes.begin() + 4);
        Set(&out, bytes);
        unsigned long count = 1;
        if (write(channel, &out, &count, kWriteTimeoutMs) != STATUS_NOERROR)
            return false;
        for (int i = 0; i < kReadsMax; ++i) {
            count = 1;
            read(channel, &in, &count, kReadTimeoutMs);
            if (count == 1 && (in.RxStatus & (START_OF_MESSAGE | TX_MSG_TYPE)) == 0)
                return in.DataSize == 4 + answer_size;
        }
        return false;
    }

    ~Rig()
    {
        if (device != 0)
            close(device);
    }
};

Rig* g_rig = nullptr;

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(benchmark::State& state, const std::vector<double>& ms, double line_ms, double bus_ms,
            double floor_ms, double goal_ms)
{
    if (ms.empty())
        return;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["min_ms"] = sorted.front();
    state.counters["line_ms"] = line_ms;
    state.counters["bus_ms"] = bus_ms;
    state.counters["floor_ms"] = floor_ms;
    state.counters["ratio"] = floor_ms > 0 ? median / floor_ms : 0;
    state.counters["goal_ms"] = goal_ms;
    state.counters["meets_goal"] = median <= goal_ms ? 1 : 0;
}

void BM_IdleReadTimeout0(benchmark::State& state)
{
    std::vector<double> ms;
    static PASSTHRU_MSG in;
    for (auto _ : state) {
        unsigned long count = 1;
        auto t0 = std::chrono::steady_clock::now();
        long status = g_rig->read(g_rig->channel, &in, &count, 0);
        ms.push_back(Ms(std::chrono::steady_clock::now() - t0));
        if (status != ERR_BUFFER_EMPTY) {
            state.SkipWithError("an idle channel had something to read");
            return;
        }
    }
    // No byte is involved: the floor is nothing at all.
    Report(state, ms, 0, 0, 0, kIdleGoalMs);
}
BENCHMARK(BM_IdleReadTimeout0)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// A read that waits a whole second on an idle channel sleeps in the port
// read: the CPU time it costs, as a share of one core (goal: under 1 %).
void BM_IdleReadOneSecond(benchmark::State& state)
{
    static PASSTHRU_MSG in;
    double cpu_s = 0, wall_s = 0;
    for (auto _ : state) {
        unsigned long count = 1;
        timespec c0, c1;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        auto t0 = std::chrono::steady_clock::now();
        long status = g_rig->read(g_rig->channel, &in, &count, kIdleReadMs);
        wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        cpu_s += (double)(c1.tv_sec - c0.tv_sec) + (double)(c1.tv_nsec - c0.tv_nsec) * 1e-9;
        if (status != ERR_BUFFER_EMPTY) {
            state.SkipWithError("an idle channel had something to read");
            return;
        }
    }
    double pct = wall_s > 0 ? 100.0 * cpu_s / wall_s : 0;
    state.counters["cpu_pct_of_core"] = pct;
    state.counters["goal_pct"] = kIdleCpuGoalPct;
    state.counters["meets_goal"] = pct < kIdleCpuGoalPct ? 1 : 0;
}
BENCHMARK(BM_IdleReadOneSecond)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SingleFrameAnswer(benchmark::State& state)
{
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = g_rig->Exchange({0x22, 0xF1, 0x86}, 4);
        ms.push_back(Ms(std::chrono::steady_clock::now() - t0));
        if (!ok) {
            state.SkipWithError("no answer 62 F1 86");
            return;
        }
    }
    double line = (kHostMsgBytes + 2 + 4 + kFrameMsgBytes) / kLineBytesPerMs;
    double bus = 2 * kFrameBits / kBusBitsPerMs;
    double floor = line + bus + kEcuDelayMs;
    Report(state, ms, line, bus, floor, floor + kSingleGoalAboveFloorMs);
    state.counters["floor_111_ms"] = line + 2 * kFrameBits111 / kBusBitsPerMs + kEcuDelayMs;
}
BENCHMARK(BM_SingleFrameAnswer)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FourThousandByteAnswer(benchmark::State& state)
{
    const unsigned n = 3997;   // D000 + n answers n bytes after 62 DF 9D
    const unsigned did = 0xD000 + n;
    const unsigned frames = 1 + (4000 - 6 + 6) / 7;   // a first frame with 6 bytes, 7 in each after
    std::vector<double> ms;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = g_rig->Exchange({0x22, (unsigned char)(did >> 8), (unsigned char)did}, 4000);
        ms.push_back(Ms(std::chrono::steady_clock::now() - t0));
        if (!ok) {
            state.SkipWithError("no 4000-byte answer");
            return;
        }
    }
    double line = (kHostMsgBytes + 2 + 4 + frames * kFrameMsgBytes) / kLineBytesPerMs;
    double bus = (frames + 2) * kFrameBits / kBusBitsPerMs;   // request, flow control, answer
    double floor = std::max(line, bus) + kEcuDelayMs;
    Report(state, ms, line, bus, floor, kLongGoalOfFloor * floor);
    state.counters["floor_111_ms"] =
        std::max(line, (frames + 2) * kFrameBits111 / kBusBitsPerMs) + kEcuDelayMs;
    state.counters["frames"] = frames;
}
BENCHMARK(BM_FourThousandByteAnswer)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Rig rig;
    if (!rig.Start()) {
        fprintf(stderr, "roundtrip_bench: %s\n", rig.error.c_str());
        return 1;
    }
    g_rig = &rig;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rig = nullptr;
    return 0;
}
