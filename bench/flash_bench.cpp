// A UDS flash download into the simulated engine ECU, end to end: the built
// libvexilor0404.so, loaded with dlopen into this process, against
// vexilor-sim paced at the cable's 750000 bit/s; the ECU (11-bit, 7E0/7E8)
// on the 500000 bit/s bus, through an ISO 15765 channel with a flow-control
// filter. One session of bench/flash_session.h, for 256 KB: 256 x 36 of 1024
// data bytes.
//
// Timed: the transfer (first 36 written to the last 76 read) and the whole
// session. Run twice: this thread reading its own answers, then a reader
// thread polling PassThruReadMsgs with Timeout 1 while this thread writes
// and takes the answers the reader collected.
//
// The transfer's floor, per block of B = 1024 data bytes (a request of
// P = B + 2 bytes), with the ECU's timing from the model's defaults
// (sim::default_vehicle(): answer delay 2 ms, block size 0, STmin 0):
//
//   CF    = ceil((P - 6) / 7)              = 146 consecutive frames
//   FC    = 1, or ceil(CF / BS) with BS    = 1 flow control of the ECU
//   bus   = (1 + CF + FC + 1) frames x 111 bits / 500000 + (CF - FC) x STmin
//           (first frame, consecutive frames, flow control, 76 NN; 8 data
//           bytes, 11-bit identifier, no stuff bits)
//         = 149 x 111 / 500000             = 33.08 ms
//   line  = (written + read) x 10 / 750000, device messages of 8 header
//           bytes, 2 identifier bytes and 8 data bytes:
//           written (1 + CF) x 18 + 8 (the resume message) = 2654 bytes,
//           read (FC + 1) x 18 (the flow control, the answer; no echoes
//           without LOOPBACK) = 36 bytes
//         = 2690 x 10 / 750000             = 35.87 ms
//   block = max(bus, line) + answer delay  = 37.87 ms
//   floor = 256 x block                    = 9.694 s
//
// The throughput against the floor is floor / measured. The simulator
// charges each frame its worst-case stuff bits (135 bits for 8 data bytes),
// so on its bus a block needs 40.23 ms and the best run it allows takes
// 256 x 42.23 ms = 10.81 s, 89.7 % of the floor above: that floor and the
// ratio against it are printed too.
//
// The programs come from the build tree (compile definitions).
#include <benchmark/benchmark.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/api0404.h"
#include "bench/flash_session.h"
#include "include/j2534_0404.h"
#include "link/jmsg.h"
#include "sim/can_frame.h"
#include "sim/vehicle.h"
#include "tests/e2e/sim_process.h"

namespace {

using flash::Clock;
using flash::kBlockData;

constexpr unsigned kPort = 5;
constexpr const char* kEcuName = "engine";

constexpr uint32_t kImageBytes = 256 * 1024;
constexpr uint32_t kBlocks = kImageBytes / kBlockData;

constexpr unsigned long kReaderTimeoutMs = 1;   // the reader thread's
constexpr unsigned long kReaderBatch = 8;

// The bus and the line.
constexpr double kLineBitsPerByte = 10;
constexpr double kLineBitRate = 750000;
constexpr uint32_t kFrameBitsBare = 47;   // 11-bit frame without data and stuff bits
constexpr uint32_t kCanData = 8;
constexpr uint32_t kIdBytes11 = 2;        // an 11-bit identifier in a device message
constexpr uint32_t kFirstFrameData = 6;
constexpr uint32_t kConsecutiveData = 7;
constexpr uint32_t kBitsPerByte = 8;
constexpr double kMsPerS = 1000.0;
constexpr double kPercent = 100.0;

constexpr uint32_t kTransferHead = 2;     // 36 NN
constexpr uint32_t kFlowControlBytes = 3;     // unpadded: 30 BS STmin
constexpr uint32_t kTransferAnswerBytes = 3;  // unpadded: 02 76 NN

Api0404 g_api{};
sim::UdsEcuSpec g_ecu;
uint32_t g_bus_rate = 0;

// --- The floor ---------------------------------------------------------------

struct Floor {
    uint32_t consecutive, flow_controls, bus_frames;
    uint32_t bus_bits, sim_bus_bits;
    uint32_t written_bytes, read_bytes;
    double bus_ms, sim_bus_ms, line_ms, delay_ms;
    double block_ms, sim_block_ms, total_ms, sim_total_ms;
};

uint32_t BareFrameBits(uint32_t data_bytes) { return kFrameBitsBare + kBitsPerByte * data_bytes; }
uint32_t SimFrameBits(uint32_t data_bytes)
{
    return sim::can_frame_bits(false, (uint8_t)data_bytes);
}

Floor ComputeFloor(const sim::UdsEcuSpec& ecu, uint32_t bus_rate)
{
    Floor f{};
    const uint32_t payload = kBlockData + kTransferHead;
    f.consecutive = (payload - kFirstFrameData + kConsecutiveData - 1) / kConsecutiveData;
    const uint32_t bs = ecu.isotp.block_size;
    f.flow_controls = bs == 0 ? 1 : (f.consecutive + bs - 1) / bs;
    f.bus_frames = 1 + f.consecutive + f.flow_controls + 1;
    // Our frames are padded to 8 bytes; the ECU's when the vehicle says so.
    const uint32_t ours = 1 + f.consecutive;
    const uint32_t flow_bytes = ecu.isotp.padding ? kCanData : kFlowControlBytes;
    const uint32_t answer_bytes = ecu.isotp.padding ? kCanData : kTransferAnswerBytes;
    f.bus_bits = ours * BareFrameBits(kCanData) + f.flow_controls * BareFrameBits(flow_bytes) +
                 BareFrameBits(answer_bytes);
    f.sim_bus_bits = ours * SimFrameBits(kCanData) + f.flow_controls * SimFrameBits(flow_bytes) +
                     SimFrameBits(answer_bytes);
    const double stmin_ms = sim::stmin_us(ecu.isotp.stmin) / kMsPerS;
    const double gaps_ms = (f.consecutive - f.flow_controls) * stmin_ms;
    f.bus_ms = f.bus_bits * kMsPerS / bus_rate + gaps_ms;
    f.sim_bus_ms = f.sim_bus_bits * kMsPerS / bus_rate + gaps_ms;
    const uint32_t frame_msg = JMSG_HEADER_SIZE + kIdBytes11;
    f.written_bytes = ours * (frame_msg + kCanData) + JMSG_HEADER_SIZE;
    f.read_bytes = f.flow_controls * (frame_msg + flow_bytes) + frame_msg + answer_bytes;
    f.line_ms = (f.written_bytes + f.read_bytes) * kLineBitsPerByte * kMsPerS / kLineBitRate;
    f.delay_ms = ecu.response_delay_ms;
    f.block_ms = std::max(f.bus_ms, f.line_ms) + f.delay_ms;
    f.sim_block_ms = std::max(f.sim_bus_ms, f.line_ms) + f.delay_ms;
    f.total_ms = kBlocks * f.block_ms;
    f.sim_total_ms = kBlocks * f.sim_block_ms;
    return f;
}

void PrintFloor(const Floor& f)
{
    printf("flash_bench: %u blocks of %u bytes, %u consecutive frames and %u flow control each,\n"
           "  block size %u, STmin %u, answer delay %.0f ms, erase %u ms\n",
           kBlocks, kBlockData, f.consecutive, f.flow_controls, g_ecu.isotp.block_size,
           g_ecu.isotp.stmin, f.delay_ms, g_ecu.routine_ms);
    printf("  bus   %u frames, %u bits / %u bit/s = %.2f ms (simulated, %u bits: %.2f ms)\n",
           f.bus_frames, f.bus_bits, g_bus_rate, f.bus_ms, f.sim_bus_bits, f.sim_bus_ms);
    printf("  line  (%u written + %u read) bytes x %.0f bits / %.0f bit/s = %.2f ms\n",
           f.written_bytes, f.read_bytes, kLineBitsPerByte, kLineBitRate, f.line_ms);
    printf("  floor %u x (max(bus, line) + %.0f ms) = %u x %.2f ms = %.3f s "
           "(simulated bus: %u x %.2f ms = %.3f s)\n",
           kBlocks, f.delay_ms, kBlocks, f.block_ms, f.total_ms / kMsPerS, kBlocks, f.sim_block_ms,
           f.sim_total_ms / kMsPerS);
    fflush(stdout);
}

// --- The library and the simulator -------------------------------------------

bool LoadApi(std::string* error)
{
    return LoadApi0404(VEXILOR0404_PATH, &g_api, error);
}

// The simulator with its default vehicle, an open device and an ISO 15765
// channel with the engine ECU's flow-control filter.
struct Rig {
    e2e::TempFolder dir{"vexilor-flash"};
    e2e::SimProcess sim;
    unsigned long device = 0;
    unsigned long channel = 0;

    bool Start(std::string* error)
    {
        if (!dir.ok()) {
            *error = dir.error();
            return false;
        }
        if (!sim.Start(VEXILOR_SIM_PATH, dir, kPort, {"--baud", "750000"}, error))
            return false;
        // The library runs in this process: point it at the rig's folders.
        setenv("VEXILOR_DOSDEVICES", dir.dosdevices().c_str(), 1);
        setenv("VEXILOR_PASSTHRU_DIR", dir.passthru().c_str(), 1);
        char port[16];
        snprintf(port, sizeof port, "COM%u", kPort);
        return flash::OpenChannel(g_api, port, g_bus_rate, &device, &channel, error);
    }

    ~Rig()
    {
        if (channel != 0)
            g_api.Disconnect(channel);
        if (device != 0)
            g_api.Close(device);
        sim.Stop();
    }
};

// --- Where the answers come from ---------------------------------------------

// What the reader thread collected, oldest first.
struct Mailbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::vector<uint8_t>> answers;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> reads{0};
    std::atomic<long> bad_status{STATUS_NOERROR};
};

void ReaderMain(unsigned long channel, Mailbox* box)
{
    std::vector<PASSTHRU_MSG> msgs(kReaderBatch);
    while (!box->stop) {
        unsigned long count = kReaderBatch;
        long status = g_api.ReadMsgs(channel, msgs.data(), &count, kReaderTimeoutMs);
        ++box->reads;
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY)
            box->bad_status = status;
        bool any = false;
        for (unsigned long i = 0; i < count && i < kReaderBatch; ++i) {
            if (!flash::IsAnswer(msgs[i]))
                continue;
            std::lock_guard<std::mutex> hold(box->lock);
            box->answers.emplace_back(msgs[i].Data + flash::kIdField,
                                      msgs[i].Data + msgs[i].DataSize);
            any = true;
        }
        if (any)
            box->arrived.notify_one();
    }
}

// The answers the reader thread collected, for the session (Client::next_answer).
bool MailboxAnswer(flash::Client& c, Clock::time_point deadline, std::vector<uint8_t>* answer)
{
    Mailbox* box = static_cast<Mailbox*>(c.context);
    std::unique_lock<std::mutex> hold(box->lock);
    if (!box->arrived.wait_until(hold, deadline, [&] { return !box->answers.empty(); }))
        return false;
    *answer = std::move(box->answers.front());
    box->answers.pop_front();
    return true;
}

// --- The benchmarks ------------------------------------------------------------

void RunFlash(benchmark::State& state, bool reader_thread)
{
    Rig rig;
    std::string error;
    if (!rig.Start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<uint8_t> image = flash::MakeImage(kImageBytes);
    const Floor floor = ComputeFloor(g_ecu, g_bus_rate);
    const flash::Target target{g_ecu.key_mask, g_ecu.memory_address};
    Mailbox mailbox;
    flash::Client client;
    client.api = &g_api;
    client.channel = rig.channel;
    std::thread reader;
    if (reader_thread) {
        client.next_answer = MailboxAnswer;
        client.context = &mailbox;
        reader = std::thread(ReaderMain, rig.channel, &mailbox);
    }
    flash::SessionTimes times;
    bool ok = true;
    for (auto _ : state) {
        ok = flash::FlashSession(client, target, image, &times);
        if (!ok)
            break;
        state.SetIterationTime(times.transfer_s);
    }
    mailbox.stop = true;
    if (reader.joinable())
        reader.join();
    if (!ok) {
        state.SkipWithError(client.error.c_str());
        return;
    }
    if (mailbox.bad_status != STATUS_NOERROR) {
        error = "the reader's PassThruReadMsgs returned " +
                std::to_string(mailbox.bad_status.load());
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["session_s"] = times.session_s;
    state.counters["block_ms"] = times.transfer_s * kMsPerS / kBlocks;
    state.counters["floor_s"] = floor.total_ms / kMsPerS;
    state.counters["of_floor_pct"] = floor.total_ms / kMsPerS / times.transfer_s * kPercent;
    state.counters["sim_floor_s"] = floor.sim_total_ms / kMsPerS;
    state.counters["of_sim_floor_pct"] = floor.sim_total_ms / kMsPerS / times.transfer_s * kPercent;
    if (reader_thread)
        state.counters["reads"] = mailbox.reads.load();
}

void BM_Flash256K(benchmark::State& state) { RunFlash(state, false); }
BENCHMARK(BM_Flash256K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Flash256KReaderThread(benchmark::State& state) { RunFlash(state, true); }
BENCHMARK(BM_Flash256KReaderThread)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    const sim::VehicleSpec vehicle = sim::default_vehicle();
    bool found = false;
    for (const sim::UdsEcuSpec& e : vehicle.ecus)
        if (e.name == kEcuName && !found) {
            g_ecu = e;
            found = true;
        }
    if (!found || g_ecu.isotp.request_id != flash::kRequestId ||
        g_ecu.isotp.response_id != flash::kResponseId ||
        g_ecu.isotp.ext29 || g_ecu.isotp.ext_addr || g_ecu.bus != sim::BUS_NAMES[sim::BUS_HS]) {
        fprintf(stderr, "flash_bench: the default vehicle has no engine ECU on 7E0/7E8 on hs\n");
        return 1;
    }
    g_bus_rate = vehicle.bus_rates[sim::BUS_HS];
    // The download's settings, for bench/flash_wine.cpp's run under Wine.
    if (argc == 2 && strcmp(argv[1], "--target") == 0) {
        printf("%u 0x%08X 0x%08X\n", (unsigned)g_bus_rate, (unsigned)g_ecu.key_mask,
               (unsigned)g_ecu.memory_address);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string error;
    if (!LoadApi(&error)) {
        fprintf(stderr, "flash_bench: %s\n", error.c_str());
        return 1;
    }
    PrintFloor(ComputeFloor(g_ecu, g_bus_rate));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
