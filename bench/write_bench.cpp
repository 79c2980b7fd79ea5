// Host cost of PassThruWriteMsgs: a batch of 1000 CAN single frames, and one
// ISO 15765 message of 4095 payload bytes (a first frame and 585 consecutive
// frames), converted and written through the serial driver to a
// pseudo-terminal whose other end is drained by a second thread. Reported per
// message (CPU time of the calling thread), as heap allocations per call
// (counted by replacing operator new: the system allocates nothing), and
// against the line's time for the same bytes at 750000 bit/s, 10 bits a byte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "passthru/write.h"
#include "serial/comdrvr.h"

namespace {


constexpr unsigned PORT = 1;
constexpr double LINE_BITS_PER_S = 750000.0;
constexpr double BITS_PER_BYTE = 10.0;
constexpr uint32_t BATCH = 1000;
constexpr uint32_t WRITE_TIMEOUT_MS = 60000;

// The interface's end of the line: takes every byte the host writes.
class Line {
public:
    bool open()
    {
        char pattern[] = "/tmp/vexilor-write-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        folder_ = pattern;
        int slave = -1;
        char name[256];
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return false;
        close(slave);
        std::string entry = folder_ + "/com" + std::to_string(PORT);
        if (symlink(name, entry.c_str()) != 0)
            return false;
        setenv("VEXILOR_DOSDEVICES", folder_.c_str(), 1);
        running_ = true;
        drain_ = std::thread([this] { drain(); });
        return com_open(&hCommPort, PORT, CABLE_BAUD, COM_DATA_BITS, COM_STOP_BITS,
                        COM_PARITY_NONE) == 0;
    }
    void close_line()
    {
        if (hCommPort >= 0)
            com_close(&hCommPort);
        hCommPort = -1;
        running_ = false;
        if (drain_.joinable())
            drain_.join();
        if (master_ >= 0)
            close(master_);
        std::string entry = folder_ + "/com" + std::to_string(PORT);
        unlink(entry.c_str());
        rmdir(folder_.c_str());
    }
    uint64_t bytes() const { return bytes_; }

private:
    void drain()
    {
        static uint8_t buffer[65536];
        pollfd p = {master_, POLLIN, 0};
        while (running_) {
            if (poll(&p, 1, 10) > 0) {
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0)
                    bytes_ += (uint64_t)n;
            }
        }
    }

    std::string folder_;
    int master_ = -1;
    std::thread drain_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> bytes_{0};
};

double ThreadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Per message: the host's CPU time in the call and the line's time for the
// bytes the call put on it; their ratio is the share of the line's time the
// host spends.
void Report(benchmark::State& state, Line& line, uint64_t start_bytes, uint64_t allocations,
            double cpu_s, uint32_t msgs_per_call)
{
    const double calls = (double)state.iterations();
    const double msgs = calls * msgs_per_call;
    const double bytes_per_call = (double)(line.bytes() - start_bytes) / calls;
    const double line_s_per_call = bytes_per_call * BITS_PER_BYTE / LINE_BITS_PER_S;
    state.counters["allocs_per_call"] = benchmark::Counter((double)allocations / calls);
    state.counters["wire_bytes_per_call"] = benchmark::Counter(bytes_per_call);
    state.counters["cpu_us_per_msg"] = benchmark::Counter(cpu_s * 1e6 / msgs);
    state.counters["line_us_per_msg"] = benchmark::Counter(line_s_per_call * 1e6 / msgs_per_call);
    state.counters["cpu_share_of_line"] = benchmark::Counter(cpu_s / calls / line_s_per_call);
}

void Run(benchmark::State& state, uint32_t channel, PASSTHRU_MSG* msgs, uint32_t count)
{
    Line line;
    if (!line.open()) {
        state.SkipWithError("no pseudo-terminal for the line");
        line.close_line();
        return;
    }
    ChannelStatus = 1u << channel;
    uint64_t start_bytes = line.bytes();
    uint64_t allocations = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        uint32_t n = count;
        uint64_t before = BenchAllocations.load();
        double cpu_before = ThreadCpuSeconds();
        int32_t rc = ZorbWriteMsgs(channel, msgs, &n, WRITE_TIMEOUT_MS);
        cpu_s += ThreadCpuSeconds() - cpu_before;
        allocations += BenchAllocations.load() - before;
        if (rc != STATUS_NOERROR || n != count) {
            state.SkipWithError("PassThruWriteMsgs failed");
            break;
        }
    }
    // Let the last bytes reach the drain before counting them.
    usleep(50000);
    Report(state, line, start_bytes, allocations, cpu_s, count);
    line.close_line();
}

void BM_WriteCanBatchOf1000(benchmark::State& state)
{
    static PASSTHRU_MSG msgs[BATCH];
    for (uint32_t i = 0; i < BATCH; ++i) {
        memset(&msgs[i], 0, sizeof msgs[i]);
        msgs[i].ProtocolID = CHANNEL_CAN;
        const uint8_t frame[] = {0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, (uint8_t)i};
        memcpy(msgs[i].Data, frame, sizeof frame);
        msgs[i].DataSize = sizeof frame;
    }
    Run(state, CHANNEL_CAN, msgs, BATCH);
}
BENCHMARK(BM_WriteCanBatchOf1000)->Unit(benchmark::kMillisecond);

void BM_WriteIso15765Of4095Bytes(benchmark::State& state)
{
    static PASSTHRU_MSG msg;
    memset(&msg, 0, sizeof msg);
    msg.ProtocolID = CHANNEL_ISO15765;
    msg.Data[2] = 0x07;
    msg.Data[3] = 0xE0;
    for (uint32_t i = 0; i < ISO15765_MAX_PAYLOAD; ++i)
        msg.Data[4 + i] = (uint8_t)i;
    msg.DataSize = 4 + ISO15765_MAX_PAYLOAD;
    Run(state, CHANNEL_ISO15765, &msg, 1);
}
BENCHMARK(BM_WriteIso15765Of4095Bytes)->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
