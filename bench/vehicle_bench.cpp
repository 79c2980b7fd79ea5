// The cost of the simulated vehicle per bus frame, and its headroom over a
// fully loaded 500 kbit/s bus (8-byte 11-bit frames back to back, 135 bits
// each with worst-case stuffing: 3704 frames/s). "headroom" is simulated bus
// time over the CPU time it took: far above 1 means the simulator never
// limits an end-to-end test, even on a saturated bus with every frame passed
// to the host.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "link/jmsg.h"
#include "sim/device.h"
#include "tests/sim/wire.h"

namespace {

constexpr double kFullBusFramesPerSecond = 500000.0 / 135.0;
constexpr uint32_t kStepMs = 10;

// A node that always has the next frame ready: the bus never idles.
class Flood : public sim::CanNode {
public:
    explicit Flood(sim::CanBus& bus) : bus_(bus)
    {
        frame_.id = 0x0C9;
        frame_.len = 8;
        bus_.attach(this);
        bus_.submit(this, frame_);
    }
    void frame_received(const sim::CanFrame&, uint64_t) override {}
    void frame_sent(const sim::CanFrame&, uint64_t) override
    {
        ++frame_.data[7];
        bus_.submit(this, frame_);
    }

private:
    sim::CanBus& bus_;
    sim::CanFrame frame_;
};

using wire::msg;

using Clock = std::chrono::steady_clock;

// frames/s, time per frame, and headroom: the bus time those frames fill on
// a saturated bus over the wall time they took.
void set_frame_counters(benchmark::State& state, uint64_t frames, Clock::time_point start)
{
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    state.counters["time_per_frame"] =
        benchmark::Counter((double)frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["headroom"] = wall > 0 ? (double)frames / kFullBusFramesPerSecond / wall : 0.0;
}

// The saturated bus; with `forward`, a filter passes every frame to the host,
// which reads the line after every step.
void BM_FullBus(benchmark::State& state)
{
    const bool forward = state.range(0) != 0;
    sim::Options o;
    o.host_buffer_bytes = 0;
    sim::Device dev(o);
    Flood flood(dev.vehicle().bus(sim::BUS_HS));
    dev.host_write(msg(0x10, 0x00, {}), 0);
    if (forward) {
        std::vector<uint8_t> f = msg(0x13, 0x01, {0x00, 0x00}, 15);
        std::vector<uint8_t> p = msg(0x13, 0x02, {0x00, 0x00}, 15);
        std::vector<uint8_t> fc = msg(0x13, 0x03, {}, 15);
        dev.host_write(f, 0);
        dev.host_write(p, 0);
        dev.host_write(fc, 0);
    }
    uint32_t t = 0;
    const uint64_t before = dev.vehicle().bus(sim::BUS_HS).frames();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        t += kStepMs;
        dev.advance(t);
        dev.discard_output(t);
    }
    set_frame_counters(state, dev.vehicle().bus(sim::BUS_HS).frames() - before, start);
    state.SetLabel(forward ? "every frame to the host" : "frames stay on the bus");
}
BENCHMARK(BM_FullBus)->Arg(0)->Arg(1);

// The engine's longest answer: a 4095-byte data identifier in 586 frames,
// paced by the interface's flow control, all passed to the host.
void BM_IsoTpAnswerOf4095Bytes(benchmark::State& state)
{
    sim::Options o;
    o.host_buffer_bytes = 0;
    sim::Device dev(o);
    dev.host_write(msg(0x20, 0x00, {}), 0);
    dev.host_write(msg(0x23, 0x01, {0xFF, 0xFF}), 0);
    dev.host_write(msg(0x23, 0x02, {0x07, 0xE8}), 0);
    dev.host_write(msg(0x23, 0x03, {0x07, 0xE0, 0x30, 0x00, 0x00}), 0);
    const std::vector<uint8_t> request = msg(0x23, 0x05, {0x07, 0xE0, 0x03, 0x22, 0xDF, 0xFC}, 0, 1000);
    uint32_t t = 0;
    const uint64_t before = dev.vehicle().bus(sim::BUS_HS).frames();
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        dev.host_write(request, t);
        t += 200;   // the answer takes 161 ms of bus time
        dev.advance(t);
        dev.discard_output(t);
    }
    set_frame_counters(state, dev.vehicle().bus(sim::BUS_HS).frames() - before, start);
}
BENCHMARK(BM_IsoTpAnswerOf4095Bytes);

}  // namespace

BENCHMARK_MAIN();
