// Host cost of the receive path: JmsgReceiveMsgs taking a long stream of mixed
// bus traffic (11- and 29-bit identifiers, all three buses, echoes) through
// the fake platform, with pass and flow-control filters set and the queues
// kept drained. Reported per message, and as headroom over the most the cable
// line can carry: 750000 bit/s at 10 bits a byte in 20-byte messages is 3750
// messages a second.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "diag/connection.h"
#include "link/receive.h"
#include "link/filter_table.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"

namespace {

constexpr unsigned PORT = 1;
constexpr double LINE_BITS_PER_S = 750000.0;
constexpr double BITS_PER_BYTE = 10.0;
constexpr double LINE_MSG_BYTES = 20.0;
constexpr double LINE_MSGS_PER_S = LINE_BITS_PER_S / BITS_PER_BYTE / LINE_MSG_BYTES;   // 3750

using Bytes = std::vector<uint8_t>;

// An interface that never runs dry: it sends the same stream of whole
// messages over and over, and counts the message starts it hands out.
struct Traffic : fake::PortPeer {
    Bytes stream;
    std::vector<uint8_t> starts;   // 1 where a message begins
    size_t pos = 0;
    uint64_t messages = 0;
    bool flowing = false;   // off while the port opens and closes: their purges drain the line

    void add(const Bytes& msg)
    {
        starts.push_back(1);
        starts.insert(starts.end(), msg.size() - 1, 0);
        stream.insert(stream.end(), msg.begin(), msg.end());
    }
    void host_wrote(const uint8_t*, size_t, uint32_t) override {}
    size_t device_output(uint8_t* out, size_t max, uint32_t) override
    {
        size_t done = 0;
        while (flowing && done < max) {
            size_t n = stream.size() - pos;
            if (n > max - done)
                n = max - done;
            memcpy(out + done, stream.data() + pos, n);
            for (size_t i = 0; i < n; ++i)
                messages += starts[pos + i];
            done += n;
            pos = (pos + n) % stream.size();
        }
        return done;
    }
};

Bytes Frame(uint8_t dev_op, uint8_t flags_type, uint32_t id, bool ext29, uint8_t payload_len, uint8_t seed)
{
    Bytes data;
    if (ext29) {
        data = {(uint8_t)(id >> 24), (uint8_t)(id >> 16), (uint8_t)(id >> 8), (uint8_t)id};
        flags_type |= JMSG_FLAG_29BIT;
    } else {
        data = {(uint8_t)(id >> 8), (uint8_t)id};
    }
    for (uint8_t i = 0; i < payload_len; ++i)
        data.push_back((uint8_t)(seed + i));
    Bytes msg(JMSG_HEADER_SIZE + data.size(), 0);
    msg[1] = (uint8_t)data.size();
    msg[2] = dev_op;
    msg[3] = flags_type;
    msg[5] = 0x12;
    msg[6] = 0x34;
    msg[7] = seed;
    std::copy(data.begin(), data.end(), msg.begin() + JMSG_HEADER_SIZE);
    return msg;
}

void SetEntry(JMSG& e, uint8_t slot, uint8_t device, uint8_t object, uint8_t flags, const Bytes& bytes)
{
    memset(&e, 0, sizeof e);
    e.id = slot;
    e.size = (uint8_t)bytes.size();
    e.dev_op = device | JMSG_DEV_WRITE;
    e.flags_type = flags | object;
    if (!bytes.empty())
        memcpy(e.data, bytes.data(), bytes.size());
}

void SetFilter(uint8_t slot, uint8_t device, uint32_t type, const Bytes& mask, const Bytes& pattern,
               const Bytes& flow = {})
{
    uint8_t flags = mask.size() == 4 ? JMSG_FLAG_29BIT : 0;
    SetEntry(jmsg_filter_mask_msg[slot], slot, device, JMSG_OBJ_MASK, flags, mask);
    SetEntry(jmsg_filter_pattern_msg[slot], slot, device, JMSG_OBJ_PATTERN, flags, pattern);
    SetEntry(jmsg_filter_flow_msg[slot], slot, device, JMSG_OBJ_FLOW_CONTROL, flags, flow);
    jmsg_filter_type[slot] = type;
}

void DrainQueues()
{
#define DRAIN(P) P##BufferCount = 0, P##TailIndex = P##HeadIndex, P##Overflow = 0
    DRAIN(ISO15765);
    DRAIN(CAN);
    DRAIN(MSISO15765);
    DRAIN(MSCAN);
    DRAIN(SWISO15765);
    DRAIN(SWCAN);
    DRAIN(ISO9141);
#undef DRAIN
}

void BM_ReceiveMixedBusTraffic(benchmark::State& state)
{
    fake::reset();
    Traffic traffic;
    // Unfiltered frames are dropped after the three lookups; filtered ones are
    // queued; echoes pass without a table lookup on the CAN side.
    const uint8_t devices[] = {0x12, 0x22, 0x32, 0x42, 0x72, 0x82};
    for (int round = 0; round < 8; ++round) {
        for (uint8_t dev_op : devices) {
            uint8_t seed = (uint8_t)(round * 16 + dev_op);
            traffic.add(Frame(dev_op, 0, 0x7E8, false, 8, seed));            // flow / pass hit
            traffic.add(Frame(dev_op, 0, 0x18DAF110, true, 8, seed));        // 29-bit pass hit
            traffic.add(Frame(dev_op, 0, 0x123 + round, false, 8, seed));    // nothing matches
            traffic.add(Frame(dev_op, 0, 0x18FEF100 + round, true, 6, seed));
        }
        traffic.add(Frame(0x22, JMSG_OBJ_TX_MSG, 0x7E0, false, 8, (uint8_t)round));
        traffic.add(Frame(0x12, JMSG_OBJ_TX_MSG, 0x7DF, false, 8, (uint8_t)round));
    }
    fake::add_port(PORT, &traffic);
    if (com_open(&hCommPort, PORT, CABLE_BAUD, 8, 1, 0) != 0) {
        state.SkipWithError("port did not open");
        return;
    }
    traffic.flowing = true;

    const Bytes id_mask = {0xFF, 0xFF};
    const Bytes id29_mask = {0xFF, 0xFF, 0xFF, 0xFF};
    SetFilter(0, JMSG_DEVICE_ISO15765, 3, id_mask, {0x07, 0xE8}, {0x07, 0xE0});
    SetFilter(1, JMSG_DEVICE_MSISO15765, 3, id_mask, {0x07, 0xE8}, {0x07, 0xE0});
    SetFilter(2, JMSG_DEVICE_CAN, 1, id29_mask, {0x18, 0xDA, 0xF1, 0x10});
    SetFilter(3, JMSG_DEVICE_MSCAN, 1, id29_mask, {0x18, 0xDA, 0xF1, 0x10});
    SetFilter(4, JMSG_DEVICE_SWCAN, 1, id_mask, {0x07, 0xE8});
    SetFilter(5, JMSG_DEVICE_SWISO15765, 1, id29_mask, {0x18, 0xDA, 0xF1, 0x10});
    SetFilter(6, JMSG_DEVICE_CAN, 2, id_mask, {0x01, 0x23});   // block: never looked at by the host

    uint64_t first = traffic.messages;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (JmsgReceiveMsgs() != 0) {
            state.SkipWithError("read failed");
            break;
        }
        DrainQueues();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double messages = (double)(traffic.messages - first);
    if (messages > 0 && seconds > 0) {
        state.counters["msgs"] = benchmark::Counter(messages);
        state.counters["ns_per_msg"] = benchmark::Counter(seconds * 1e9 / messages);
        state.counters["msgs_per_s"] = benchmark::Counter(messages / seconds);
        state.counters["headroom_x"] = benchmark::Counter(messages / seconds / LINE_MSGS_PER_S);
    }
    traffic.flowing = false;
    com_close(&hCommPort);
    hCommPort = -1;
}
BENCHMARK(BM_ReceiveMixedBusTraffic);

}  // namespace

BENCHMARK_MAIN();
