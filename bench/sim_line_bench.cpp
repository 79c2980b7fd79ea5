// How fast the device model takes the host's bytes, against the serial line
// it stands for (750000 bit/s, 10 bits per byte: 75000 bytes/s). The ratio
// counter is model throughput over line throughput: far above 1 means the
// model never holds the line back, in the fake platform or in vexilor-sim.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/jmsg.h"
#include "sim/device.h"

namespace {

constexpr double kLineBytesPerSecond = 750000.0 / 10.0;
constexpr size_t kBlockData = (size_t)MEM_RW_HEAD_SIZE + JMSG_IMAGE_BLOCK;   // 136

std::vector<uint8_t> block_message(uint32_t offset)
{
    std::vector<uint8_t> m(JMSG_HEADER_SIZE + kBlockData, 0x5A);
    m[0] = 0;
    m[1] = (uint8_t)kBlockData;
    m[2] = 0xE3;
    m[3] = 0x00;
    for (int i = 4; i < 8; ++i) m[i] = 0;
    jmsg_put_be32(&m[8], JMSG_IMAGE_BASE + offset);
    jmsg_put_be32(&m[12], JMSG_IMAGE_BLOCK);
    return m;
}

void set_line_ratio(benchmark::State& state, size_t bytes_per_iteration)
{
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes_per_iteration));
    state.counters["line_ratio"] = benchmark::Counter(
        (double)bytes_per_iteration / kLineBytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

// One image block (144 bytes on the wire) in update mode, the bulk of an update.
void BM_ModelTakesImageBlocks(benchmark::State& state)
{
    sim::Device dev;
    const uint8_t update_mode[] = {0x00, 0x00, 0xF0, 0x0C, 0x00, 0x00, 0x00, 0x00};
    dev.host_write(update_mode, sizeof update_mode, 0);
    const uint32_t blocks = 1506;
    std::vector<std::vector<uint8_t>> msgs;
    for (uint32_t n = 0; n < blocks; ++n) msgs.push_back(block_message(n * JMSG_IMAGE_BLOCK));
    size_t i = 0;
    for (auto _ : state) {
        dev.host_write(msgs[i].data(), msgs[i].size(), 0);
        if (++i == blocks) i = 0;
    }
    set_line_ratio(state, msgs[0].size());
}
BENCHMARK(BM_ModelTakesImageBlocks);

// A version request and its reply: the smallest exchange, 8 bytes in, 10 out.
void BM_ModelAnswersVersionRequests(benchmark::State& state)
{
    sim::Device dev;
    const uint8_t request[] = {0x00, 0x00, 0xF2, 0x0D, 0x00, 0x00, 0x00, 0x00};
    uint8_t reply[16];
    for (auto _ : state) {
        dev.host_write(request, sizeof request, 0);
        benchmark::DoNotOptimize(dev.read_output(reply, sizeof reply, 0));
    }
    set_line_ratio(state, sizeof request + 10);
}
BENCHMARK(BM_ModelAnswersVersionRequests);

}  // namespace

BENCHMARK_MAIN();
