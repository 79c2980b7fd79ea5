// Heap allocations and wall time per call of each exported operation, on the
// Linux platform against vexilor-sim on a pseudo-terminal (the interface's
// model runs in its own process, so every allocation counted is this
// process's). Allocations are counted by replacing operator new; the system
// allocates nothing, so every operation must show 0, except a discovery,
// which reads the registration through the platform layer's JSON reader.
//
// The programs are found beside this one in the build tree
// (<build>/bench/.. -> <build>/sim/vexilor-sim), or under $VEXILOR_BUILD_DIR.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "include/j2534.h"
#include "diag/connection.h"
#include "tests/e2e/sim_process.h"

namespace {


// The simulator is started on port 3 and PassThruOpen is asked for COM3, so these two must agree;
// PassThruClose(kPort) in the discovery pair and at the end of main uses the same 3.
constexpr unsigned kPort = 3;
const char kPortName[] = "COM3";

// Set by main before StartRig, which builds the simulator's path from it.
std::string g_build;
// Both point at StartRig's function-local statics, so main can stop the simulator after the
// benchmarks have run; they stay null until StartRig is called.
e2e::TempFolder* g_dir = nullptr;
e2e::SimProcess* g_sim = nullptr;
// Written by the Disconnect+Connect and discovery pairs each time they reconnect, so every later
// call uses the newest channel.
unsigned long g_channel = 0;

// The interface on COM3, found once; the registration and the COM port come
// from the temporary folder.
bool StartRig(std::string* error)
{
    // Static, so the folder and the simulator outlive StartRig and stay up for every benchmark
    // until main stops them.
    static e2e::TempFolder dir("vexilor-exports-bench");
    static e2e::SimProcess sim;
    g_dir = &dir;
    g_sim = &sim;
    if (!dir.ok()) {
        *error = dir.error();
        return false;
    }
    if (!sim.Start(g_build + "/sim/vexilor-sim", dir, kPort, {"--version", "53.61"}, error))
        return false;
    // Each entry is NAME=VALUE, split at its first '='. Overwriting the process environment lets
    // the library in this process find the temporary folder's registration and COM port.
    for (const std::string& e : dir.env()) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    unsigned long id = 0;
    // The device id written to `id` is not used: later calls pass 0 or kPort instead.
    if (PassThruOpen((void*)kPortName, &id) != STATUS_NOERROR) {
        *error = "PassThruOpen found no interface on " + std::string(kPortName);
        return false;
    }
    if (PassThruConnect(CAN, 0, &g_channel) != STATUS_NOERROR) {
        *error = "PassThruConnect(CAN) failed";
        return false;
    }
    return true;
}

// The first four data bytes hold the identifier 0x000007DF, big-endian, and the eight after them
// the frame's data, zero-padded. That gives DataSize 12 = 4 + 8.
PASSTHRU_MSG CanFrame()
{
    PASSTHRU_MSG m;
    memset(&m, 0, sizeof m);
    m.ProtocolID = CAN;
    m.DataSize = 12;
    const uint8_t bytes[12] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0};
    memcpy(m.Data, bytes, sizeof bytes);
    return m;
}

struct Export {
    const char* name;
    // BM_Export counts any status other than STATUS_NOERROR as a failed call.
    std::function<long()> call;   // one call (or a pair that undoes itself)
    bool discovers;                // reads the registration: allocations expected
};

// The frame and buffers are function-local statics, so the capture-less lambdas can reach them and
// they outlive the returned vector.
std::vector<Export> Exports()
{
    static PASSTHRU_MSG frame = CanFrame();
    static char fw[80], dll[80], api[80], text[80];
    return {
        {"PassThruReadVersion", [] { return PassThruReadVersion(fw, dll, api); }, false},
        {"PassThruGetLastError", [] { return PassThruGetLastError(text); }, false},
        {"PassThruGetPointer", [] { return PassThruGetPointer(1234) == 1234 ? 0L : 1L; }, false},
        {"VerifyZorbBuild", [] { return VerifyZorbBuild(); }, false},
        {"PassThruWriteMsgs",
         [] {
             // In/out count, reset to 1 before each call.
             unsigned long n = 1;
             return PassThruWriteMsgs(g_channel, &frame, &n, 0);
         },
         false},
        {"PassThruDisconnect+PassThruConnect",
         [] {
             // A failed disconnect is returned without reconnecting. Otherwise the reconnect
             // leaves a channel for the benchmarks that follow.
             long r = PassThruDisconnect(g_channel);
             return r != STATUS_NOERROR ? r : PassThruConnect(CAN, 0, &g_channel);
         },
         false},
        {"PassThruStartPeriodicMsg+PassThruUpdatePeriodicMsg+PassThruStopPeriodicMsg",
         [] {
             unsigned long id = 0;
             long r = PassThruStartPeriodicMsg(g_channel, &frame, &id, 100);
             if (r == STATUS_NOERROR)
                 r = PassThruUpdatePeriodicMsg(g_channel, &frame, id, 100);
             // The stop is attempted even when the update failed, so no periodic message is left
             // running between iterations. The first failure is what gets reported.
             long stop = PassThruStopPeriodicMsg(g_channel, id);
             return r != STATUS_NOERROR ? r : stop;
         },
         false},
        {"PassThruReadMsgs",
         [] {
             static PASSTHRU_MSG msgs[8];
             unsigned long n = 8;
             long r = PassThruReadMsgs(g_channel, msgs, &n, 0);
             // With Timeout 0 and nothing sent, an empty buffer or a timeout is the expected
             // result, so both count as success.
             return r == ERR_BUFFER_EMPTY || r == ERR_TIMEOUT ? STATUS_NOERROR : r;
         },
         false},
        {"PassThruStartMsgFilter+PassThruStopMsgFilter",
         [] {
             PASSTHRU_MSG mask = CanFrame(), pattern = CanFrame();
             // Mask and pattern keep only the four identifier bytes. Stopping the filter each time
             // keeps 50 iterations from piling up filters.
             mask.DataSize = pattern.DataSize = 4;
             unsigned long id = 0;
             long r = PassThruStartMsgFilter(g_channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
             return r != STATUS_NOERROR ? r : PassThruStopMsgFilter(g_channel, id);
         },
         false},
        {"PassThruIoctl GET_CONFIG+SET_CONFIG",
         [] {
             SCONFIG p = {DATA_RATE, 0};
             SCONFIG_LIST list = {1, &p};
             long r = PassThruIoctl(g_channel, GET_CONFIG, &list, nullptr);
             // SET_CONFIG writes back the DATA_RATE that GET_CONFIG just read, so the channel's
             // setting is unchanged.
             return r != STATUS_NOERROR ? r : PassThruIoctl(g_channel, SET_CONFIG, &list, nullptr);
         },
         false},
        {"PassThruIoctl CLEAR_RX_BUFFER",
         [] { return PassThruIoctl(g_channel, CLEAR_RX_BUFFER, nullptr, nullptr); }, false},
        {"PassThruIoctl READ_VBATT",
         [] {
             unsigned long mv = 0;
             // The channel argument here is 0, and the reading in millivolts goes into mv.
             return PassThruIoctl(0, READ_VBATT, nullptr, &mv);
         },
         false},
        {"PassThruSetProgrammingVoltage",
         [] { return PassThruSetProgrammingVoltage(13, VOLTAGE_OFF); }, false},
        {"PassThruWriteMem+PassThruReadMem (256 bytes)",
         [] {
             static unsigned char bytes[256];
             long r = PassThruWriteMem(0x10000, sizeof bytes, bytes, 0);
             return r != STATUS_NOERROR ? r : PassThruReadMem(0x10000, sizeof bytes, bytes, 0);
         },
         false},
        {"PassThruSuspendPeriodic+PassThruResumePeriodic",
         [] {
             long r = PassThruSuspendPeriodic(g_channel);
             return r != STATUS_NOERROR ? r : PassThruResumePeriodic(g_channel);
         },
         false},
        {"PassThruClose+PassThruOpen (discovery)",
         [] {
             // Reopening makes the library run discovery again, reading the registration, which is
             // why this entry may allocate. The reconnect refreshes g_channel. A failed close
             // takes precedence over an open or connect failure.
             long r = PassThruClose(kPort);
             unsigned long id = 0;
             long o = PassThruOpen((void*)kPortName, &id);
             if (o == STATUS_NOERROR)
                 o = PassThruConnect(CAN, 0, &g_channel);
             return r != STATUS_NOERROR ? r : o;
         },
         true},
    };
}

void BM_Export(benchmark::State& state, Export e)
{
    uint64_t allocations = 0;
    long failures = 0;
    for (auto _ : state) {
        // Only the difference across the call is kept, so allocations made outside e.call() are
        // not charged to the operation.
        uint64_t before = BenchAllocations.load(std::memory_order_relaxed);
        long r = e.call();
        allocations += BenchAllocations.load(std::memory_order_relaxed) - before;
        failures += r != STATUS_NOERROR ? 1 : 0;
    }
    double calls = (double)state.iterations();
    // Averaged over iterations: for example, 100 allocations over 50 iterations report 2.0.
    state.counters["allocs_per_call"] = benchmark::Counter((double)allocations / calls);
    state.counters["failed_calls"] = benchmark::Counter((double)failures);
    // A failed call is reported ahead of any allocation, and the discovery entry is exempt from
    // the zero-allocation rule.
    if (failures != 0)
        state.SkipWithError("a call failed");
    else if (allocations != 0 && !e.discovers)
        state.SkipWithError("the system allocated from the heap");
}


}  // namespace


int main(int argc, char** argv)
{
    g_build = BenchBuildDir();
    std::string error;
    if (!StartRig(&error)) {
        fprintf(stderr, "exports_bench: %s\n", error.c_str());
        return 1;
    }
    // Discovery runs 3 times and every other operation 50. Each Export is copied into its
    // registration.
    for (const Export& e : Exports())
        benchmark::RegisterBenchmark(e.name, BM_Export, e)->Iterations(e.discovers ? 3 : 50)->Unit(
            benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The device is closed before the simulator it talks to is stopped.
    PassThruClose(kPort);
    g_sim->Stop();
    return 0;
}
