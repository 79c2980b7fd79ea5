// Receive throughput through a real pseudo-terminal: vexilor-sim, paced at
// the cable's 750000 bit/s, floods the host with 29-bit CAN frames of eight
// data bytes (20-byte device messages: the line carries at most 3750 of them
// a second), and the application reads them with PassThruReadMsgs on a CAN
// channel with a pass filter, on the Linux platform. Reported: messages per
// second against the line's ceiling, the host's CPU time per message, and the
// frames lost between the interface and the queue: the count lost must be 0.
//
// The flood: four frames every millisecond on the high-speed bus at
// 1 Mbit/s, 4000 a second, more than the line carries; the interface sends
// what the line takes and drops the rest from its own buffer. The frames it
// did send are read from its trace (each background frame counts up in its
// last byte), and every one of them must be in the queue, in order: a frame
// sent and never queued is lost. The interface's own drops are shown apart.
//
// The programs are found beside this one in the build tree
// (<build>/bench/.. -> <build>/sim/vexilor-sim), or under $VEXILOR_BUILD_DIR.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "include/j2534.h"
#include "tests/e2e/sim_process.h"

namespace {

constexpr unsigned kPort = 3;
constexpr double kLineBytesPerS = 750000.0 / 10.0;
constexpr double kMessageBytes = 20.0;
constexpr double kLineMessagesPerS = kLineBytesPerS / kMessageBytes;   // 3750
constexpr double kRunSeconds = 3.0;
constexpr int kFloodIds = 4;

std::string g_build;

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::string FloodVehicle()
{
    std::string frames;
    for (int i = 0; i < kFloodIds; ++i) {
        char f[160];
        snprintf(f, sizeof f,
                 "%s{ \"bus\": \"hs\", \"id\": \"18DAF1%02X\", \"ext29\": true, \"data\": \"0102030405060700\", "
                 "\"period_ms\": 1 }",
                 i ? ", " : "", 0x10 + i);
        frames += f;
    }
    return "{ \"buses\": { \"hs\": 1000000 }, \"background\": true, \"background_frames\": [ " + frames +
           " ] }\n";
}

constexpr unsigned long kReadBatch = 64;
constexpr unsigned long kReadTimeoutMs = 20;

// Reads what the channel has, noting each flood frame's counter.
struct Tally {
    uint64_t frames = 0;
    long failures = 0;
    long overflows = 0;   // reads that reported the interface's loss (ERR_BUFFER_OVERFLOW)
    std::map<uint32_t, std::vector<uint8_t>> seen;   // counters in arrival order, per identifier
    PASSTHRU_MSG msgs[kReadBatch];

    void Read(unsigned long channel)
    {
        unsigned long n = kReadBatch;
        long r = PassThruReadMsgs(channel, msgs, &n, kReadTimeoutMs);
        if (r == ERR_BUFFER_OVERFLOW)
            ++overflows;
        else if (r != STATUS_NOERROR && r != ERR_TIMEOUT && r != ERR_BUFFER_EMPTY)
            ++failures;
        for (unsigned long i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = msgs[i];
            if (m.DataSize != 12)
                continue;
            uint32_t id = (uint32_t)m.Data[0] << 24 | (uint32_t)m.Data[1] << 16 | (uint32_t)m.Data[2] << 8 |
                          m.Data[3];
            seen[id].push_back(m.Data[11]);
            ++frames;
        }
    }
};

// The flood frames the interface put on the line, per identifier, in order,
// from its trace.
std::map<uint32_t, std::vector<uint8_t>> SentFrames(const std::string& trace)
{
    std::map<uint32_t, std::vector<uint8_t>> sent;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(" iface ");
        size_t bar = line.find('|');
        if (at == std::string::npos || bar == std::string::npos || line.find("CAN READ DATA") == std::string::npos)
            continue;
        std::istringstream words(line.substr(at + 7, bar - at - 7));
        std::vector<unsigned> bytes;
        std::string w;
        while (words >> w)
            if (w[0] != '(')
                bytes.push_back((unsigned)strtoul(w.c_str(), nullptr, 16));
        if (bytes.size() != 4 + 12 || bytes[1] != 12)
            continue;
        uint32_t id = bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
        sent[id].push_back((uint8_t)bytes[15]);
    }
    return sent;
}

// Sent frames missing from the queue up to the last one that arrived, and
// frames the interface dropped (counter gaps in what it sent).
void Compare(const std::map<uint32_t, std::vector<uint8_t>>& sent,
             const std::map<uint32_t, std::vector<uint8_t>>& seen, uint64_t* lost, uint64_t* dropped)
{
    *lost = *dropped = 0;
    for (const auto& [id, out] : sent) {
        for (size_t i = 1; i < out.size(); ++i)
            *dropped += (uint8_t)(out[i] - out[i - 1] - 1);
        auto it = seen.find(id);
        if (it == seen.end())
            continue;
        size_t j = 0;
        for (uint8_t c : it->second) {
            while (j < out.size() && out[j] != c) {
                ++*lost;
                ++j;
            }
            if (j < out.size())
                ++j;
        }
    }
}

void BM_ReceiveFloodThroughPty(benchmark::State& state)
{
    e2e::TempFolder dir("vexilor-receive-bench");
    e2e::SimProcess sim;
    std::string error;
    FILE* f = fopen(dir.file("flood.json").c_str(), "w");
    if (f == nullptr) {
        state.SkipWithError("cannot write the vehicle file");
        return;
    }
    fputs(FloodVehicle().c_str(), f);
    fclose(f);
    if (!sim.Start(g_build + "/sim/vexilor-sim", dir, kPort,
                   {"--baud", "750000", "--version", "53.61", "--vehicle", dir.file("flood.json"), "--trace",
                    dir.file("trace")},
                   &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (const std::string& e : dir.env()) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    unsigned long device = 0, channel = 0, filter = 0;
    if (PassThruOpen((void*)"COM3", &device) != STATUS_NOERROR ||
        PassThruConnect(CAN, CAN_29BIT_ID, &channel) != STATUS_NOERROR) {
        state.SkipWithError("no interface, or the CAN channel would not connect");
        return;
    }
    // The channel at the bus's rate, as on a real bus.
    SCONFIG bus_rate = {DATA_RATE, 1000000};
    SCONFIG_LIST rates = {1, &bus_rate};
    if (PassThruIoctl(channel, SET_CONFIG, &rates, nullptr) != STATUS_NOERROR) {
        state.SkipWithError("DATA_RATE 1000000 was refused");
        return;
    }
    PASSTHRU_MSG mask, pattern;
    memset(&mask, 0, sizeof mask);
    mask.ProtocolID = CAN;
    mask.TxFlags = CAN_29BIT_ID;
    mask.DataSize = 4;
    pattern = mask;
    if (PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter) != STATUS_NOERROR) {
        state.SkipWithError("the pass filter would not start");
        return;
    }

    static Tally tally;
    uint64_t timed = 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        // A few reads first, so the timed part runs at the flood's pace.
        for (int i = 0; i < 20; ++i) {
            tally.Read(channel);
        }
        uint64_t before = tally.frames;
        double cpu0 = ThreadCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        while ((wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) <
               kRunSeconds) {
            tally.Read(channel);
        }
        cpu = ThreadCpuSeconds() - cpu0;
        timed = tally.frames - before;
    }
    PassThruDisconnect(channel);
    PassThruClose(device);
    sim.Stop();
    uint64_t lost = 0, dropped = 0;
    Compare(SentFrames(dir.file("trace")), tally.seen, &lost, &dropped);

    double rate = (double)timed / wall;
    state.counters["msgs_per_s"] = rate;
    state.counters["line_ceiling_per_s"] = kLineMessagesPerS;
    state.counters["vs_ceiling"] = rate / kLineMessagesPerS;
    state.counters["host_cpu_us_per_msg"] = timed ? cpu * 1e6 / (double)timed : 0.0;
    state.counters["received"] = (double)tally.frames;
    state.counters["lost"] = (double)lost;
    state.counters["interface_dropped"] = (double)dropped;
    state.counters["read_failures"] = (double)tally.failures;
    state.counters["overflow_reads"] = (double)tally.overflows;
    if (timed == 0)
        state.SkipWithError("no frame arrived");
    else if (tally.failures != 0)
        state.SkipWithError("a read failed");
    else if (lost != 0)
        state.SkipWithError("frames were lost between the interface and the queue");
}
BENCHMARK(BM_ReceiveFloodThroughPty)->Iterations(1)->Unit(benchmark::kSecond);


}  // namespace

int main(int argc, char** argv)
{
    g_build = BenchBuildDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
