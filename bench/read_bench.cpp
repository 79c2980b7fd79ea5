// Host cost of PassThruReadMsgs per delivered message: CAN frames converted
// one to one, ISO 15765 single frames, a 4000-byte ISO 15765 message
// reassembled from its first frame and 571 consecutive frames, and K-line
// messages joined from pieces. The queue is refilled in place before each
// call and holds every wanted message, so a call never polls the link: what
// is measured is the conversion. Every call is also checked for heap
// allocations (operator new is counted while a call runs); any makes the
// benchmark fail. The fake platform's port-call log is emptied (its room
// kept) between calls so that it does not grow inside one. The line figure beside each is what the cable line
// (750000 bit/s, 10 bits a byte) needs to carry the same message.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "bench/bench_support.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/read.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"


namespace {

constexpr unsigned PORT = 1;
constexpr double LINE_BYTES_PER_S = 750000.0 / 10.0;

using Bytes = std::vector<uint8_t>;

JMSG Record(uint8_t dev_op, uint8_t flags_type, const Bytes& data)
{
    JMSG m;
    memset(&m, 0, sizeof m);
    m.size = (uint8_t)data.size();
    m.dev_op = dev_op;
    m.flags_type = flags_type;
    m.timestamp[2] = 0x0A;
    m.timestamp[3] = 0x17;
    memcpy(m.data, data.data(), data.size());
    return m;
}

void SetEntry(JMSG& e, uint8_t slot, uint8_t device, uint8_t object, const Bytes& bytes)
{
    memset(&e, 0, sizeof e);
    e.id = slot;
    e.size = (uint8_t)bytes.size();
    e.dev_op = (uint8_t)(device | JMSG_DEV_WRITE);
    e.flags_type = object;
    memcpy(e.data, bytes.data(), bytes.size());
}

void SetFilter(uint8_t slot, uint8_t device, uint32_t type, const Bytes& mask, const Bytes& pattern,
               const Bytes& flow)
{
    SetEntry(jmsg_filter_mask_msg[slot], slot, device, JMSG_OBJ_MASK, mask);
    SetEntry(jmsg_filter_pattern_msg[slot], slot, device, JMSG_OBJ_PATTERN, pattern);
    SetEntry(jmsg_filter_flow_msg[slot], slot, device, JMSG_OBJ_FLOW_CONTROL, flow);
    jmsg_filter_type[slot] = type;
}

// The channel's queue holding `records`, ready to be read again and again.
// Each call ends with one poll of the link (every pass that does not end in
// a time-out polls), which finds the idle fake port at once.
struct Scenario {
    uint32_t channel;
    std::vector<JMSG> records;
    uint32_t messages;      // messages one call delivers
    double line_bytes;      // bytes the interface sends for them
};

bool Open(benchmark::State& state)
{
    fake::reset();
    fake::add_port(PORT);
    if (com_open(&hCommPort, PORT, CABLE_BAUD, 8, 1, 0) != 0) {
        state.SkipWithError("port did not open");
        return false;
    }
    return true;
}

void Run(benchmark::State& state, const Scenario& s)
{
    if (!Open(state))
        return;
    ChannelStatus = 1u << s.channel;
    *ChannelFlagsStore(s.channel) = CAN_ID_BOTH;
    RX_QUEUE q;
    ChannelQueue(s.channel, &q);
    for (size_t i = 0; i < s.records.size(); ++i)
        q.buffer[i] = s.records[i];
    std::vector<PASSTHRU_MSG> msgs(s.messages);
    unsigned long calls = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        fake::clear_port_calls(PORT);   // the platform's own log, not the system's
        *q.tail = 0;
        *q.head = (uint32_t)s.records.size();
        *q.count = (uint32_t)s.records.size();
        uint32_t count = s.messages;
        uint64_t before = BenchAllocations.load(std::memory_order_relaxed);
        int32_t status = ZorbReadMsgs(s.channel, msgs.data(), &count, 0);
        allocations += BenchAllocations.load(std::memory_order_relaxed) - before;
        if (status != STATUS_NOERROR || count != s.messages) {
            state.SkipWithError("the call did not deliver every message");
            break;
        }
        benchmark::DoNotOptimize(msgs.data());
        ++calls;
    }
    if (allocations != 0)
        state.SkipWithError("heap allocation inside PassThruReadMsgs");
    state.SetItemsProcessed((int64_t)(calls * s.messages));
    state.counters["ns_per_msg"] =
        benchmark::Counter((double)(calls * s.messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The bytes one call takes in would keep the cable line busy this long.
    state.counters["line_us_per_call"] = benchmark::Counter(s.line_bytes / LINE_BYTES_PER_S * 1e6);
    state.counters["allocs_per_call"] = benchmark::Counter(calls ? (double)allocations / calls : 0);
    com_close(&hCommPort);
    hCommPort = -1;
}

const uint8_t HS_CAN = (uint8_t)((uint8_t)JMSG_DEVICE_CAN | JMSG_DEV_READ);

void BM_ReadCanFrames(benchmark::State& state)
{
    Scenario s{CHANNEL_CAN, {}, 64, 0};
    for (uint32_t i = 0; i < s.messages; ++i) {
        bool ext = i % 2;
        s.records.push_back(ext ? Record(HS_CAN, JMSG_FLAG_29BIT, {0x18, 0xDA, 0xF1, 0x10, 1, 2, 3, 4, 5, 6, 7, 8})
                                : Record(HS_CAN, 0, {0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}));
        s.line_bytes += JMSG_HEADER_SIZE + s.records.back().size;
    }
    Run(state, s);
}
BENCHMARK(BM_ReadCanFrames);

void BM_ReadIso15765SingleFrames(benchmark::State& state)
{
    SetFilter(0, JMSG_DEVICE_ISO15765, 3, {0xFF, 0xFF}, {0x07, 0xE8}, {0x07, 0xE0});
    Scenario s{CHANNEL_ISO15765, {}, 64, 0};
    for (uint32_t i = 0; i < s.messages; ++i) {
        s.records.push_back(Record(HS_CAN, 0, {0x07, 0xE8, 0x07, 0x62, 0xF1, 0x90, 1, 2, 3, 4}));
        s.line_bytes += JMSG_HEADER_SIZE + s.records.back().size;
    }
    Run(state, s);
}
BENCHMARK(BM_ReadIso15765SingleFrames);

// 4000 bytes: a first frame with 6, then 571 consecutive frames of up to 7.
void BM_ReadIso15765Reassembly4000(benchmark::State& state)
{
    SetFilter(0, JMSG_DEVICE_ISO15765, 3, {0xFF, 0xFF}, {0x07, 0xE8}, {0x07, 0xE0});
    const uint32_t length = 4000;
    Scenario s{CHANNEL_ISO15765, {}, 2, 0};   // the indication and the message
    s.records.push_back(Record(HS_CAN, 0, {0x07, 0xE8, (uint8_t)(0x10 | (length >> 8)), (uint8_t)length, 1, 2, 3, 4, 5, 6}));
    uint8_t pci = 0x21;
    for (uint32_t have = 6; have < length; have += 7) {
        s.records.push_back(Record(HS_CAN, 0, {0x07, 0xE8, pci, 1, 2, 3, 4, 5, 6, 7}));
        pci = pci == 0x2F ? 0x20 : (uint8_t)(pci + 1);
    }
    for (const JMSG& r : s.records)
        s.line_bytes += JMSG_HEADER_SIZE + r.size;
    s.messages = 2;
    Run(state, s);
    state.counters["frames_per_msg"] = benchmark::Counter((double)s.records.size());
}
BENCHMARK(BM_ReadIso15765Reassembly4000);

// K-line messages of 27 bytes with checksum, in pieces of 12, 12 and 3.
void BM_ReadKLineMessages(benchmark::State& state)
{
    const uint8_t read = (uint8_t)((uint8_t)JMSG_DEVICE_ISO9141 | JMSG_DEV_READ);
    Scenario s{CHANNEL_ISO9141, {}, 32, 0};
    Bytes body(26, 0x41);
    uint8_t sum = (uint8_t)(26 * 0x41);
    for (uint32_t i = 0; i < s.messages; ++i) {
        s.records.push_back(Record(read, 0, Bytes(body.begin(), body.begin() + 12)));
        s.records.push_back(Record(read, 0, Bytes(body.begin() + 12, body.begin() + 24)));
        s.records.push_back(Record(read, 0, {0x41, 0x41, sum}));
    }
    for (const JMSG& r : s.records)
        s.line_bytes += JMSG_HEADER_SIZE + r.size;
    Run(state, s);
}
BENCHMARK(BM_ReadKLineMessages);

}  // namespace

BENCHMARK_MAIN();
