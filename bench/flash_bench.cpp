// A UDS flash download into the simulated engine ECU, end to end: the built
// libvexilor0404.so, loaded with dlopen into this process, against
// vexilor-sim paced at the cable's 750000 bit/s; the ECU (11-bit, 7E0/7E8)
// on the 500000 bit/s bus, through an ISO 15765 channel with a flow-control
// filter. One session: 10 02, 27 01 and 27 02 (seed XOR mask), 31 01 FF 00
// (erase: 7F 31 78 first, waited through), 34 for 256 KB, 256 x 36 of 1024
// data bytes with the block counter, 37, 31 01 02 02 (its CRC-32 must be
// that of the bytes sent: a download that went wrong measures nothing), 11 01.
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
#include "include/j2534_0404.h"
#include "link/jmsg.h"
#include "sim/can_frame.h"
#include "sim/vehicle.h"
#include "tests/e2e/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPort = 5;
constexpr const char* kEcuName = "engine";
constexpr unsigned long kRequestId = 0x7E0;
constexpr unsigned long kResponseId = 0x7E8;
constexpr unsigned long kTxFlags = ISO15765_FRAME_PAD;

constexpr uint32_t kImageBytes = 256 * 1024;
constexpr uint32_t kBlockData = 1024;
constexpr uint32_t kBlocks = kImageBytes / kBlockData;
constexpr uint32_t kImageSeed = 0x2545F491;   // the image's pseudo-random bytes

constexpr unsigned long kWriteTimeoutMs = 2000;
constexpr unsigned long kReadTimeoutMs = 100;   // this thread's reads, repeated
constexpr unsigned long kReaderTimeoutMs = 1;   // the reader thread's
constexpr unsigned long kReaderBatch = 8;
constexpr int kAnswerWaitMs = 1000;    // P2 (50 ms) with room for the host's pace
constexpr int kPendingWaitMs = 5000;   // P2* of the 50 answer

// The bus and the line.
constexpr double kLineBitsPerByte = 10;
constexpr double kLineBitRate = 750000;
constexpr uint32_t kFrameBitsBare = 47;   // 11-bit frame without data and stuff bits
constexpr uint32_t kCanData = 8;
constexpr uint32_t kIdBytes11 = 2;        // an 11-bit identifier in a device message
constexpr uint32_t kFirstFrameData = 6;
constexpr uint32_t kConsecutiveData = 7;
constexpr uint32_t kTransferHead = 2;     // 36 NN
constexpr uint32_t kFlowControlBytes = 3;     // unpadded: 30 BS STmin
constexpr uint32_t kTransferAnswerBytes = 3;  // unpadded: 02 76 NN
constexpr uint32_t kBitsPerByte = 8;
constexpr double kMsPerS = 1000.0;
constexpr double kPercent = 100.0;
constexpr size_t kIdField = 4;               // Data[0..3]: the identifier
constexpr size_t kErrorTextSize = 80;        // PassThruGetLastError's buffer

// UDS.
enum : uint8_t {
    SID_SESSION = 0x10,
    SID_RESET = 0x11,
    SID_SECURITY = 0x27,
    SID_ROUTINE = 0x31,
    SID_DOWNLOAD = 0x34,
    SID_TRANSFER = 0x36,
    SID_EXIT = 0x37,
    SID_NEGATIVE = 0x7F,
    POSITIVE = 0x40,
    NRC_PENDING = 0x78,
    SESSION_PROGRAMMING = 0x02,
    RESET_HARD = 0x01,
    SECURITY_SEED = 0x01,
    SECURITY_KEY = 0x02,
    ROUTINE_START = 0x01,
    ROUTINE_DONE = 0x00,
    DATA_FORMAT_PLAIN = 0x00,
    ADDRESS_AND_LENGTH_4_4 = 0x44,
    LENGTH_FORMAT_2 = 0x20,
};
constexpr uint8_t kEraseRoutine[2] = {0xFF, 0x00};
constexpr uint8_t kCheckRoutine[2] = {0x02, 0x02};
constexpr size_t kSeedAnswerBytes = 6;   // 67 01 and the seed
constexpr size_t kSeedAt = 2;
constexpr size_t kCheckAnswerBytes = 8;  // 71 01 02 02 and the CRC
constexpr size_t kCrcAt = 4;
constexpr size_t kBlockLengthAt = 2;     // 74 20 and two bytes
constexpr size_t kNegativeAnswerBytes = 3;   // 7F SID NRC
constexpr size_t kShownBytes = 8;        // of a request or answer in a message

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

std::string LastError()
{
    char text[kErrorTextSize] = "";
    g_api.GetLastError(text);
    return text;
}

void SetMessage(PASSTHRU_MSG* msg, unsigned long id, const uint8_t* data, size_t size)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = ISO15765;
    msg->TxFlags = kTxFlags;
    msg->Data[0] = (uint8_t)(id >> 24);
    msg->Data[1] = (uint8_t)(id >> 16);
    msg->Data[2] = (uint8_t)(id >> 8);
    msg->Data[3] = (uint8_t)id;
    if (size > 0)
        memcpy(&msg->Data[kIdField], data, size);
    msg->DataSize = kIdField + (unsigned long)size;
}

unsigned long MessageId(const PASSTHRU_MSG& msg)
{
    return (unsigned long)msg.Data[0] << 24 | (unsigned long)msg.Data[1] << 16 |
           (unsigned long)msg.Data[2] << 8 | msg.Data[3];
}

// A whole message from the ECU: not an echo, not a first-frame indication.
bool IsAnswer(const PASSTHRU_MSG& msg)
{
    return (msg.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0 && msg.DataSize >= kIdField &&
           MessageId(msg) == kResponseId;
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
        if (g_api.Open(port, &device) != STATUS_NOERROR) {
            device = 0;
            *error = "PassThruOpen: " + LastError();
            return false;
        }
        if (g_api.Connect(device, ISO15765, 0, g_bus_rate, &channel) != STATUS_NOERROR) {
            channel = 0;
            *error = "PassThruConnect: " + LastError();
            return false;
        }
        auto mask = std::make_unique<PASSTHRU_MSG>();
        auto pattern = std::make_unique<PASSTHRU_MSG>();
        auto flow = std::make_unique<PASSTHRU_MSG>();
        SetMessage(mask.get(), 0xFFFFFFFF, nullptr, 0);
        SetMessage(pattern.get(), kResponseId, nullptr, 0);
        SetMessage(flow.get(), kRequestId, nullptr, 0);
        unsigned long filter = 0;
        if (g_api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, mask.get(), pattern.get(),
                                 flow.get(), &filter) != STATUS_NOERROR) {
            *error = "PassThruStartMsgFilter: " + LastError();
            return false;
        }
        return true;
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
            if (!IsAnswer(msgs[i]))
                continue;
            std::lock_guard<std::mutex> hold(box->lock);
            box->answers.emplace_back(msgs[i].Data + kIdField, msgs[i].Data + msgs[i].DataSize);
            any = true;
        }
        if (any)
            box->arrived.notify_one();
    }
}

// The session's side of the channel: it writes, and reads its answers
// itself or takes them from the reader thread's mailbox.
struct Client {
    unsigned long channel = 0;
    Mailbox* mailbox = nullptr;
    std::unique_ptr<PASSTHRU_MSG> out = std::make_unique<PASSTHRU_MSG>();
    std::unique_ptr<PASSTHRU_MSG> in = std::make_unique<PASSTHRU_MSG>();
    std::string error;
};

bool NextAnswer(Client& c, Clock::time_point deadline, std::vector<uint8_t>* answer)
{
    if (c.mailbox != nullptr) {
        std::unique_lock<std::mutex> hold(c.mailbox->lock);
        if (!c.mailbox->arrived.wait_until(hold, deadline,
                                           [&] { return !c.mailbox->answers.empty(); }))
            return false;
        *answer = std::move(c.mailbox->answers.front());
        c.mailbox->answers.pop_front();
        return true;
    }
    while (Clock::now() < deadline) {
        unsigned long count = 1;
        g_api.ReadMsgs(c.channel, c.in.get(), &count, kReadTimeoutMs);
        if (count == 1 && IsAnswer(*c.in)) {
            answer->assign(c.in->Data + kIdField, c.in->Data + c.in->DataSize);
            return true;
        }
    }
    return false;
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t most)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += b;
    }
    return bytes.size() > most ? s + " ..." : s;
}

// Writes the request and waits for its final answer, through any "response
// pending"; true when the answer begins with `expected`.
bool Exchange(Client& c, const std::vector<uint8_t>& request, const std::vector<uint8_t>& expected,
              std::vector<uint8_t>* answer)
{
    SetMessage(c.out.get(), kRequestId, request.data(), request.size());
    unsigned long count = 1;
    long status = g_api.WriteMsgs(c.channel, c.out.get(), &count, kWriteTimeoutMs);
    if (status != STATUS_NOERROR || count != 1) {
        c.error = "PassThruWriteMsgs(" + Hex(request, kShownBytes) + "): " +
                  std::to_string(status) + ", " + LastError();
        return false;
    }
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        if (!NextAnswer(c, deadline, answer)) {
            c.error = "no answer to " + Hex(request, kShownBytes);
            return false;
        }
        const std::vector<uint8_t>& a = *answer;
        const bool pending = a.size() == kNegativeAnswerBytes && a[0] == SID_NEGATIVE &&
                             a[1] == request[0] && a[2] == NRC_PENDING;
        if (!pending)
            break;
        deadline = Clock::now() + std::chrono::milliseconds(kPendingWaitMs);
    }
    if (answer->size() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), answer->begin())) {
        c.error = Hex(request, kShownBytes) + " answered " + Hex(*answer, kShownBytes);
        return false;
    }
    return true;
}

// --- The session ---------------------------------------------------------------

std::vector<uint8_t> MakeImage()
{
    std::vector<uint8_t> image(kImageBytes);
    uint32_t x = kImageSeed;
    for (uint8_t& b : image) {
        // xorshift32: no runs of erased bytes for a failed write to hide in.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = (uint8_t)(x >> 24);
    }
    return image;
}

// CRC-32 of IEEE 802.3, bit by bit: written here rather than taken from the
// simulator, so the check does not lean on the code it checks.
uint32_t Crc32(const std::vector<uint8_t>& bytes)
{
    constexpr uint32_t kPolynomial = 0xEDB88320;   // reflected
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (uint32_t bit = 0; bit < kBitsPerByte; ++bit)
            crc = (crc >> 1) ^ (kPolynomial & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::vector<uint8_t>* v, uint32_t x)
{
    uint8_t b[4];
    jmsg_put_be32(b, x);
    v->insert(v->end(), b, b + 4);
}

struct SessionTimes {
    double transfer_s = 0;
    double session_s = 0;
};

bool FlashSession(Client& c, const std::vector<uint8_t>& image, SessionTimes* times)
{
    std::vector<uint8_t> a;
    const Clock::time_point session_start = Clock::now();
    if (!Exchange(c, {SID_SESSION, SESSION_PROGRAMMING},
                  {SID_SESSION + POSITIVE, SESSION_PROGRAMMING}, &a))
        return false;

    if (!Exchange(c, {SID_SECURITY, SECURITY_SEED}, {SID_SECURITY + POSITIVE, SECURITY_SEED}, &a))
        return false;
    if (a.size() != kSeedAnswerBytes) {
        c.error = "seed answer " + Hex(a, kShownBytes);
        return false;
    }
    const uint32_t seed = jmsg_get_be32(&a[kSeedAt]);
    if (seed != 0) {   // 0: unlocked already
        std::vector<uint8_t> key = {SID_SECURITY, SECURITY_KEY};
        PutBe32(&key, seed ^ g_ecu.key_mask);
        if (!Exchange(c, key, {SID_SECURITY + POSITIVE, SECURITY_KEY}, &a))
            return false;
    }

    if (!Exchange(c, {SID_ROUTINE, ROUTINE_START, kEraseRoutine[0], kEraseRoutine[1]},
                  {SID_ROUTINE + POSITIVE, ROUTINE_START, kEraseRoutine[0], kEraseRoutine[1],
                   ROUTINE_DONE},
                  &a))
        return false;

    std::vector<uint8_t> download = {SID_DOWNLOAD, DATA_FORMAT_PLAIN, ADDRESS_AND_LENGTH_4_4};
    PutBe32(&download, g_ecu.memory_address);
    PutBe32(&download, (uint32_t)image.size());
    if (!Exchange(c, download, {SID_DOWNLOAD + POSITIVE, LENGTH_FORMAT_2}, &a))
        return false;
    const uint32_t max_block = a.size() >= kBlockLengthAt + 2
                                   ? (uint32_t)(a[kBlockLengthAt] << 8 | a[kBlockLengthAt + 1])
                                   : 0;
    if (max_block < kBlockData + kTransferHead) {
        c.error = "the ECU takes blocks of " + std::to_string(max_block) + " bytes";
        return false;
    }

    std::vector<uint8_t> block(kTransferHead + kBlockData);
    block[0] = SID_TRANSFER;
    const Clock::time_point transfer_start = Clock::now();
    for (uint32_t n = 0; n < kBlocks; ++n) {
        const uint8_t counter = (uint8_t)(n + 1);   // from 01, wrapping to 00
        block[1] = counter;
        std::copy(image.begin() + (ptrdiff_t)(n * kBlockData),
                  image.begin() + (ptrdiff_t)((n + 1) * kBlockData), block.begin() + kTransferHead);
        if (!Exchange(c, block, {SID_TRANSFER + POSITIVE, counter}, &a)) {
            c.error = "block " + std::to_string(n + 1) + ": " + c.error;
            return false;
        }
    }
    times->transfer_s = std::chrono::duration<double>(Clock::now() - transfer_start).count();

    if (!Exchange(c, {SID_EXIT}, {SID_EXIT + POSITIVE}, &a))
        return false;
    if (!Exchange(c, {SID_ROUTINE, ROUTINE_START, kCheckRoutine[0], kCheckRoutine[1]},
                  {SID_ROUTINE + POSITIVE, ROUTINE_START, kCheckRoutine[0], kCheckRoutine[1]}, &a))
        return false;
    const uint32_t sent = Crc32(image);
    const uint32_t taken = a.size() == kCheckAnswerBytes ? jmsg_get_be32(&a[kCrcAt]) : ~sent;
    if (taken != sent) {
        char text[96];
        snprintf(text, sizeof text, "the ECU's CRC-32 is %08X, the image's %08X (%s)",
                 (unsigned)taken, (unsigned)sent, Hex(a, kShownBytes).c_str());
        c.error = text;
        return false;
    }
    if (!Exchange(c, {SID_RESET, RESET_HARD}, {SID_RESET + POSITIVE, RESET_HARD}, &a))
        return false;
    times->session_s = std::chrono::duration<double>(Clock::now() - session_start).count();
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
    const std::vector<uint8_t> image = MakeImage();
    const Floor floor = ComputeFloor(g_ecu, g_bus_rate);
    Mailbox mailbox;
    Client client;
    client.channel = rig.channel;
    std::thread reader;
    if (reader_thread) {
        client.mailbox = &mailbox;
        reader = std::thread(ReaderMain, rig.channel, &mailbox);
    }
    SessionTimes times;
    bool ok = true;
    for (auto _ : state) {
        ok = FlashSession(client, image, &times);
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
    if (!found || g_ecu.isotp.request_id != kRequestId || g_ecu.isotp.response_id != kResponseId ||
        g_ecu.isotp.ext29 || g_ecu.isotp.ext_addr || g_ecu.bus != sim::BUS_NAMES[sim::BUS_HS]) {
        fprintf(stderr, "flash_bench: the default vehicle has no engine ECU on 7E0/7E8 on hs\n");
        return 1;
    }
    g_bus_rate = vehicle.bus_rates[sim::BUS_HS];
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
