// Fuzz target of the receive path: arbitrary bytes from the interface, cut
// into reads at points the input chooses, through a fake COM port into
// JmsgReceiveMsgs, with filters in the filter table and channel bits in
// ChannelStatus chosen by the input.
//
// Input layout (every field one byte unless said otherwise):
//   channels   bit i set: channel kChannels[i] connected
//   options    bit 0: debug channel open (every message traced);
//              bits 1-3: number of filter records that follow;
//              bit 4: a preload follows
//   preload    (with options bit 4) two bytes: q, bit i set: queue i (in the
//              order of kQueues) starts nearly full; k: it has (k & 0x1F)
//              free records and its next record goes to index
//              capacity - 4 * (k >> 5) of the ring (wrapping at once or
//              within the free records), so a few messages fill it
//   filter     a: slot (bits 0-3), type (bits 4-5), 29-bit (bit 6),
//              flow-control message present (bit 7)
//              b: device kChannelDevices[(b & 0x0F) % 7], length (b >> 4) % 13
//              then mask[length], pattern[length], flow[length] when present
//   steps, until the input ends; c is the step's byte:
//     00nnnnnn  the next n+1 bytes arrive, then one receive
//     01nnnnnn  the next (n+1)*64 bytes arrive, then one receive
//     10nnnnnn  the next n+1 bytes arrive, no receive
//     C1        one receive with the port's read failing
//     C2        one receive with no port open
//     C3 c n    PassThruReadMsgs on channel kChannels[c % 8] for n % 9
//               messages, time-out 0 (the input then reads as it goes, and
//               the checks against the whole stream are left out)
//     FF f      the bytes of the latest step that brought any arrive again
//               (f & 0x1F) + 1 times in a row (the stream stays within
//               8 KiB), then one receive
//     other 11xxxxxx: one receive
// At the end the port is drained.
//
// Checked after every call: the queue, buffer and text invariants, the result
// (0, or 7 with the buffer untouched when the read failed). Checked at the
// end: the state equals the state left by the whole stream arriving at once
// (where reads split the stream must not matter) with the debug channel
// closed (tracing must not matter either), and agrees with a plain
// walk of the stream: the incomplete tail, the K-line queue, stop reports in
// ChannelStatus, the response slot, the memory store, overflow reports, and
// the echoes every bus queue must hold. Last, PassThruReadMsgs on every
// channel: a J2534 status, no more messages than asked, each within its record.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "diag/connection.h"
#include "link/receive.h"
#include "link/channel_status.h"
#include "link/filter_table.h"
#include "serial/comdrvr.h"
#include "tests/fuzz/fuzz_state.h"
#include "tests/support/fake_platform.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum : unsigned { PORT = 4 };

enum : uint8_t {
    STEP_KIND = 0xC0,
    STEP_DELIVER = 0x00,
    STEP_DELIVER_LARGE = 0x40,
    STEP_QUEUE = 0x80,
    STEP_RECEIVE = 0xC0,
    STEP_COUNT = 0x3F,
    LARGE_UNIT = 64,
    STEP_FAILING_READ = 0xC1,
    STEP_NO_PORT = 0xC2,
    STEP_READ = 0xC3,
    MAX_READ = 8,
    STEP_REPEAT = 0xFF,
    OPT_DEBUG = 0x01,
    OPT_FILTERS_SHIFT = 1,
    OPT_FILTERS_MASK = 0x07,
    OPT_PRELOAD = 0x10,
    REPEAT_MASK = 0x1F,
    PRELOAD_FREE_MASK = 0x1F,
    PRELOAD_HEAD_SHIFT = 5,
    PRELOAD_HEAD_STEP = 4,
};

enum : int32_t { RESULT_OK = 0, RESULT_FAILED = 7 };

// A repeated step stops short of this stream length. A full queue is reached
// by a preload, not by a long stream: every input stays cheap, so the target
// runs tens of thousands of inputs a second.
constexpr size_t kMaxStream = 8 * 1024;

enum : size_t { QUEUE_COUNT = 7 };

// The least a receive takes in while the port holds enough: the buffer less
// the longest incomplete message it may keep.
constexpr uint32_t kLeastRead = COM_BUF_SIZE - (JMSG_HEADER_SIZE + JMSG_MAX_SIZE);

struct FilterSpec {
    uint8_t slot, device;
    uint32_t type;
    bool ext29;
    uint32_t length, flow_length;
    uint8_t mask[JMSG_DATA_SIZE], pattern[JMSG_DATA_SIZE], flow[JMSG_DATA_SIZE];
};

enum class Step { Deliver, Queue, Receive, FailingRead, NoPort, Read };

// The bytes a step brings are a piece of the plan's stream: no copy of its own.
struct Action {
    Step step;
    size_t begin = 0, end = 0;
    uint32_t channel = 0, count = 0;   // a read step's
};

struct Plan {
    uint32_t channel_status = 0;
    bool debug = false;
    uint8_t preload_queues = 0;   // bit i: queue i starts nearly full
    uint8_t preload_shape = 0;
    std::vector<FilterSpec> filters;
    std::vector<Action> actions;
    Bytes stream;          // every byte that arrives, in order
    bool failing_reads = false;
    bool reads = false;    // the application reads as the stream arrives
};

// Into a plan kept from input to input: its vectors keep their room, so a
// parse allocates nothing once the plans have reached their usual size.
void Parse(const uint8_t* data, size_t size, Plan& plan)
{
    fuzz::Reader in(data, size);
    plan.channel_status = 0;
    plan.debug = false;
    plan.preload_queues = plan.preload_shape = 0;
    plan.failing_reads = plan.reads = false;
    plan.filters.clear();
    plan.actions.clear();
    plan.stream.clear();
    uint8_t channels = in.byte();
    for (int i = 0; i < 8; ++i)
        if (channels & (1u << i))
            plan.channel_status |= 1u << fuzz::kChannels[i];
    uint8_t options = in.byte();
    plan.debug = (options & OPT_DEBUG) != 0;
    unsigned filters = (options >> OPT_FILTERS_SHIFT) & OPT_FILTERS_MASK;
    if (options & OPT_PRELOAD) {
        plan.preload_queues = in.byte();
        plan.preload_shape = in.byte();
    }
    for (unsigned f = 0; f < filters; ++f) {
        uint8_t a = in.byte(), b = in.byte();
        FilterSpec spec = {};
        spec.slot = a & 0x0F;
        spec.type = (a >> 4) & 0x03;
        spec.ext29 = (a & 0x40) != 0;
        spec.device = fuzz::kChannelDevices[(b & 0x0F) % 7];
        spec.length = (b >> 4) % (JMSG_DATA_SIZE + 1);
        // Past the input's end the bytes stay zero.
        in.copy(spec.mask, spec.length);
        in.copy(spec.pattern, spec.length);
        if (a & 0x80) {
            spec.flow_length = spec.length;
            in.copy(spec.flow, spec.length);
        }
        plan.filters.push_back(spec);
    }
    size_t latest_begin = 0, latest_end = 0;
    while (!in.empty()) {
        uint8_t c = in.byte();
        uint32_t n = c & STEP_COUNT;
        Action act;
        act.begin = plan.stream.size();
        if (c == STEP_REPEAT) {
            act.step = Step::Deliver;
            uint32_t times = (uint32_t)(in.byte() & REPEAT_MASK) + 1;
            size_t latest = latest_end - latest_begin;
            for (uint32_t i = 0; i < times && latest != 0 && plan.stream.size() + latest <= kMaxStream; ++i) {
                plan.stream.resize(plan.stream.size() + latest);
                memmove(plan.stream.data() + plan.stream.size() - latest, plan.stream.data() + latest_begin,
                        latest);
            }
            act.end = plan.stream.size();
            plan.actions.push_back(act);
            continue;
        }
        size_t count = 0;
        switch (c & STEP_KIND) {
        case STEP_DELIVER:
            act.step = Step::Deliver;
            count = n + 1;
            break;
        case STEP_DELIVER_LARGE:
            act.step = Step::Deliver;
            count = (n + 1) * LARGE_UNIT;
            break;
        case STEP_QUEUE:
            act.step = Step::Queue;
            count = n + 1;
            break;
        default:
            act.step = c == STEP_FAILING_READ ? Step::FailingRead
                       : c == STEP_NO_PORT    ? Step::NoPort
                       : c == STEP_READ       ? Step::Read
                                              : Step::Receive;
            break;
        }
        if (act.step == Step::Read) {
            act.channel = fuzz::kChannels[in.byte() % 8];
            act.count = in.byte() % (MAX_READ + 1);
            plan.reads = true;
        }
        if (act.step == Step::FailingRead || act.step == Step::NoPort)
            plan.failing_reads = true;
        const uint8_t* piece = nullptr;
        size_t got = in.span(count, &piece);
        plan.stream.insert(plan.stream.end(), piece, piece + got);
        act.end = plan.stream.size();
        if (act.end != act.begin) {
            latest_begin = act.begin;
            latest_end = act.end;
        }
        plan.actions.push_back(act);
    }
}

struct QueueRef {
    const JMSG* buffer;
    uint32_t* count;
    uint32_t* head;
    uint32_t* tail;
    uint32_t* overflow;
    uint32_t capacity;
};

#define QUEUE_REF(P, N) {P##Buffer, &P##BufferCount, &P##HeadIndex, &P##TailIndex, &P##Overflow, N}
const QueueRef kQueues[QUEUE_COUNT] = {
    QUEUE_REF(ISO15765, RX_QUEUE_SIZE),   QUEUE_REF(CAN, RX_QUEUE_SIZE),
    QUEUE_REF(MSISO15765, RX_QUEUE_SIZE), QUEUE_REF(MSCAN, RX_QUEUE_SIZE),
    QUEUE_REF(SWISO15765, RX_QUEUE_SIZE), QUEUE_REF(SWCAN, RX_QUEUE_SIZE),
    QUEUE_REF(ISO9141, ISO9141_QUEUE_SIZE),
};
#undef QUEUE_REF
enum : size_t { Q_ISO9141 = 6 };

// Records each queue held before the stream began (a preload); they are not
// the stream's and stay as they are.
uint32_t preloaded[QUEUE_COUNT];

// A preloaded queue holds capacity - free records and writes its next one at
// the chosen index, so filling it and wrapping the ring take a few messages.
// The records' bytes are left as they are: no input reads them.
void Preload(const Plan& plan)
{
    // An input that reads as it goes reads what arrived, nothing older.
    uint8_t queues = plan.reads ? 0 : plan.preload_queues;
    uint32_t free = plan.preload_shape & PRELOAD_FREE_MASK;
    uint32_t back = PRELOAD_HEAD_STEP * (uint32_t)(plan.preload_shape >> PRELOAD_HEAD_SHIFT);
    for (size_t i = 0; i < QUEUE_COUNT; ++i) {
        const QueueRef& q = kQueues[i];
        preloaded[i] = 0;
        if (!(queues & (1u << i)))
            continue;
        preloaded[i] = q.capacity - free;
        *q.count = preloaded[i];
        *q.head = (q.capacity - back) % q.capacity;
        *q.tail = (*q.head + free) % q.capacity;
    }
}

// The first run starts from a fresh platform; the second keeps the port the
// first opened (drained, its one-shot read faults spent) and puts only the
// system's state back, so the platform's set-up is paid once per input.
void Setup(const Plan& plan, bool debug, bool fresh_platform)
{
    int32_t handle = hCommPort;
    if (fresh_platform) {
        fuzz::ResetSystem();
        fake::add_port(PORT);
        FUZZ_CHECK(com_open(&hCommPort, PORT, CABLE_BAUD, COM_DATA_BITS, COM_STOP_BITS,
                            COM_PARITY_NONE) == 0,
                   "the fake port opens");
    } else {
        fuzz::ResetLinkState();
        hCommPort = handle;
    }
    CommPortNum = PORT;
    ChannelStatus = plan.channel_status;
    Preload(plan);
    for (const FilterSpec& f : plan.filters)
        fuzz::SetFilter(f.slot, f.device, f.type, f.ext29, f.mask, f.pattern, f.length, f.flow,
                        f.flow_length);
    if (debug)
        fuzz::OpenDebugChannel();
}

void Receive(const char* where)
{
    FUZZ_CHECK(JmsgReceiveMsgs() == RESULT_OK, where);
    fuzz::Trace("%s: com_buf_len %u, ChannelStatus 0x%04X, ISO9141 %u, CAN %u, ISO15765 %u", where,
                com_buf_len, ChannelStatus, ISO9141BufferCount, CANBufferCount, ISO15765BufferCount);
    fuzz::CheckInvariants(where);
}

// A receive whose read fails keeps the buffer as it was.
void FailedReceive(bool no_port)
{
    const char* where = no_port ? "a receive with no port open" : "a failing read";
    Bytes kept(com_buf, com_buf + com_buf_len);
    int32_t handle = hCommPort;
    if (no_port)
        hCommPort = -1;
    else
        fake::fail_read(PORT, {1, false});
    int32_t result = JmsgReceiveMsgs();
    hCommPort = handle;
    fuzz::Trace("%s = %d: \"%s\"", where, result, LastError);
    FUZZ_CHECK(result == RESULT_FAILED, where);
    FUZZ_CHECK(com_buf_len == kept.size() &&
                   (kept.empty() || memcmp(com_buf, kept.data(), kept.size()) == 0),
               where);
    char expected[80];
    snprintf(expected, sizeof expected, "JmsgReceiveMsgs com_read returned %ld",
             (long)(no_port ? COM_ERR_INVALID : COM_ERR_READ));
    FUZZ_CHECK(strcmp(LastError, expected) == 0, where);
    fuzz::CheckInvariants(where);
}

// PassThruReadMsgs into an array of exactly the count asked for.
void ReadChannel(uint32_t channel, uint32_t count)
{
    fuzz::Guarded<PASSTHRU_MSG[]> msgs = fuzz::GuardedArray<PASSTHRU_MSG>(count);
    unsigned long n = count;
    long result = PassThruReadMsgs(channel, msgs.get(), &n, 0);
    fuzz::Trace("PassThruReadMsgs(%u, %u) = %ld, %lu read", channel, count, result, n);
    FUZZ_CHECK(result >= STATUS_NOERROR && result <= ERR_INVALID_DEVICE_ID, "PassThruReadMsgs result");
    FUZZ_CHECK(n <= count, "PassThruReadMsgs reads no more than asked");
    // The count is written back unless the call stopped at its first checks.
    bool read = result != ERR_DEVICE_NOT_CONNECTED && result != ERR_NULL_PARAMETER;
    for (unsigned long i = 0; read && i < n && msgs; ++i)
        FUZZ_CHECK(msgs[i].DataSize <= sizeof msgs[i].Data, "a message read fits its record");
    fuzz::CheckInvariants("PassThruReadMsgs");
}

// The queue of each channel, in the order of kQueues.
size_t QueueOfChannel(uint32_t channel)
{
    switch (channel) {
    case CHANNEL_ISO15765: return 0;
    case CHANNEL_CAN: return 1;
    case CHANNEL_MSISO15765: return 2;
    case CHANNEL_MSCAN: return 3;
    case CHANNEL_SWISO15765: return 4;
    case CHANNEL_SWCAN: return 5;
    default: return Q_ISO9141;
    }
}

// Every channel whose queue holds only what this input brought: a preloaded
// queue's records are whatever earlier inputs left in the ring.
void ReadEveryChannel()
{
    for (uint32_t channel : fuzz::kChannels)
        if (preloaded[QueueOfChannel(channel)] == 0)
            ReadChannel(channel, MAX_READ);
}

// Receives until every byte that arrived has been taken in.
void Drain(size_t stream_size)
{
    for (size_t n = stream_size / kLeastRead + 2; n > 0; --n)
        Receive("draining the port");
}

// Meaningful bytes of a record: the header and the data bytes it holds.
void PutRecord(Bytes& out, const JMSG& m)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
    uint32_t kept = m.size < JMSG_DATA_SIZE ? m.size : JMSG_DATA_SIZE;
    out.insert(out.end(), p, p + JMSG_HEADER_SIZE + kept);
}

void Put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}


// The i-th record held, oldest first.
const JMSG& Held(const QueueRef& q, uint32_t i)
{
    return q.buffer[(*q.head + q.capacity - *q.count + i) % q.capacity];
}

// Everything a receive may change, as bytes, into `out` (its room is kept).
void Snapshot(bool with_last_error, Bytes& out)
{
    out.clear();
    for (size_t n = 0; n < QUEUE_COUNT; ++n) {
        const QueueRef& q = kQueues[n];
        Put32(out, *q.count);
        Put32(out, *q.head);
        Put32(out, *q.tail);
        Put32(out, *q.overflow);
        for (uint32_t i = preloaded[n]; i < *q.count; ++i)
            PutRecord(out, Held(q, i));
    }
    PutRecord(out, ZorbResponse);
    const uint8_t* adc = reinterpret_cast<const uint8_t*>(AdcReadings);
    out.insert(out.end(), adc, adc + sizeof AdcReadings);
    out.insert(out.end(), DioReadings, DioReadings + sizeof DioReadings);
    out.insert(out.end(), MemData, MemData + sizeof MemData);
    out.push_back(MemStatus);
    Put32(out, ChannelStatus);
    Put32(out, com_buf_len);
    out.insert(out.end(), com_buf, com_buf + com_buf_len);
    if (with_last_error)
        out.insert(out.end(), LastError, LastError + strlen(LastError) + 1);
}

bool SameRecord(const JMSG& held, const uint8_t* wire)
{
    uint32_t kept = wire[1] < JMSG_DATA_SIZE ? wire[1] : JMSG_DATA_SIZE;
    return memcmp(&held, wire, JMSG_HEADER_SIZE + kept) == 0;
}

// The bus of a device code: 0 high-speed, 1 medium-speed, 2 single-wire, -1 none.
int BusOf(uint8_t device)
{
    switch (device) {
    case JMSG_DEVICE_CAN:
    case JMSG_DEVICE_ISO15765:
        return 0;
    case JMSG_DEVICE_MSCAN:
    case JMSG_DEVICE_MSISO15765:
        return 1;
    case JMSG_DEVICE_SWCAN:
    case JMSG_DEVICE_SWISO15765:
        return 2;
    default:
        return -1;
    }
}

bool IsIsoDevice(uint8_t device)
{
    return device == JMSG_DEVICE_ISO15765 || device == JMSG_DEVICE_MSISO15765 ||
           device == JMSG_DEVICE_SWISO15765;
}

uint32_t StopBit(uint8_t device)
{
    switch (device) {
    case JMSG_DEVICE_CAN: return 1u << CHANNEL_CAN;
    case JMSG_DEVICE_ISO15765: return 1u << CHANNEL_ISO15765;
    case JMSG_DEVICE_MSCAN: return 1u << CHANNEL_MSCAN;
    case JMSG_DEVICE_MSISO15765: return 1u << CHANNEL_MSISO15765;
    case JMSG_DEVICE_SWCAN: return 1u << CHANNEL_SWCAN;
    case JMSG_DEVICE_SWISO15765: return 1u << CHANNEL_SWISO15765;
    case JMSG_DEVICE_ISO9141: return 1u << CHANNEL_ISO9141;
    default: return 0;
    }
}

// What a plain walk of the whole stream says the state must be.
void CheckAgainstStream(const Plan& plan)
{
    const Bytes& s = plan.stream;
    size_t pos = 0;
    uint32_t channels = plan.channel_status;
    std::vector<const uint8_t*> kline;
    const uint8_t* response = nullptr;
    const uint8_t* memory = nullptr;
    bool bus_overflow[3] = {false, false, false};
    uint32_t bus_frames[3] = {0, 0, 0}, can_echoes[3] = {0, 0, 0}, iso_echoes[3] = {0, 0, 0};

    while (s.size() - pos >= JMSG_HEADER_SIZE &&
           s.size() - pos >= (size_t)JMSG_HEADER_SIZE + s[pos + 1]) {
        const uint8_t* m = s.data() + pos;
        uint8_t device = jmsg_device(m[2]);
        uint8_t op = jmsg_operation(m[2]);
        if (op == JMSG_DEV_STOP) {
            channels &= ~StopBit(device);
        } else if (op == JMSG_DEV_READ) {
            int bus = BusOf(device);
            if (bus >= 0) {
                ++bus_frames[bus];
                if (jmsg_object(m[3]) == JMSG_OBJ_TX_MSG) {
                    ++can_echoes[bus];
                    if (IsIsoDevice(device))
                        ++iso_echoes[bus];
                }
            } else if (device == JMSG_DEVICE_ISO9141) {
                kline.push_back(m);
            } else if (device == JMSG_DEVICE_MEM) {
                memory = m;
            } else if (device == JMSG_DEVICE_SYS) {
                if (jmsg_flags(m[3]) == JMSG_FLAG_OVERFLOW) {
                    int named = m[1] > 0 ? BusOf(jmsg_device(m[JMSG_HEADER_SIZE])) : BusOf(0);
                    if (named >= 0)
                        bus_overflow[named] = true;
                } else {
                    response = m;
                }
            }
        }
        pos += JMSG_HEADER_SIZE + m[1];
    }

    size_t tail = s.size() - pos;
    FUZZ_CHECK(com_buf_len == tail, "the incomplete tail of the stream stays in com_buf");
    FUZZ_CHECK(tail == 0 || memcmp(com_buf, s.data() + pos, tail) == 0,
               "com_buf holds the stream's tail");
    FUZZ_CHECK(ChannelStatus == channels, "stop reports clear their channels' bits");

    const QueueRef& k = kQueues[Q_ISO9141];
    uint32_t k0 = preloaded[Q_ISO9141];
    size_t expected = k0 + kline.size() < k.capacity ? k0 + kline.size() : k.capacity;
    FUZZ_CHECK(*k.count == expected, "every K-line message up to the capacity is queued");
    for (uint32_t i = k0; i < *k.count; ++i)
        FUZZ_CHECK(SameRecord(Held(k, i), kline[i - k0]), "K-line records in arrival order");

    if (response)
        FUZZ_CHECK(SameRecord(ZorbResponse, response), "the response slot holds the last reply");
    else
        FUZZ_CHECK(ZorbResponse.dev_op == 0 && ZorbResponse.size == 0, "no reply, no response");

    if (memory) {
        FUZZ_CHECK(MemStatus == 0, "a memory reply marks the store");
        static_assert((uint32_t)MEM_DATA_SIZE > (uint32_t)JMSG_MAX_SIZE, "a whole reply fits MemData");
        FUZZ_CHECK(memcmp(MemData, memory + JMSG_HEADER_SIZE, memory[1]) == 0, "MemData holds the last reply");
    } else {
        FUZZ_CHECK(MemStatus == MEM_STATUS_EMPTY, "no memory reply, no memory status");
    }

    for (int bus = 0; bus < 3; ++bus) {
        const QueueRef& iso = kQueues[2 * bus];
        const QueueRef& can = kQueues[2 * bus + 1];
        uint32_t iso0 = preloaded[2 * bus], can0 = preloaded[2 * bus + 1];
        if (bus_overflow[bus])
            FUZZ_CHECK(*iso.overflow == 1 && *can.overflow == 1, "an overflow report flags its bus");
        // Echoes pass whatever the filters say; nothing else enters beyond
        // the frames of the bus.
        uint32_t can_least = can0 + can_echoes[bus], iso_least = iso0 + iso_echoes[bus];
        FUZZ_CHECK(*can.count >= (can_least < can.capacity ? can_least : can.capacity),
                   "every echo enters the CAN queue");
        FUZZ_CHECK(*iso.count >= (iso_least < iso.capacity ? iso_least : iso.capacity),
                   "every ISO 15765 echo enters the ISO 15765 queue");
        FUZZ_CHECK(*can.count <= can0 + bus_frames[bus] && *iso.count <= iso0 + bus_frames[bus],
                   "a queue holds only frames of its bus");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept from input to input, with the snapshots, so their room is reused.
    static Plan plan;
    static Bytes split, whole;
    Parse(data, size, plan);

    // The stream as the input cuts it.
    Setup(plan, plan.debug, true);
    for (const Action& act : plan.actions) {
        switch (act.step) {
        case Step::Deliver:
            fuzz::Trace("%zu bytes arrive", act.end - act.begin);
            fake::feed(PORT, plan.stream.data() + act.begin, act.end - act.begin);
            Receive("a receive");
            break;
        case Step::Queue:
            fuzz::Trace("%zu bytes arrive, not read yet", act.end - act.begin);
            fake::feed(PORT, plan.stream.data() + act.begin, act.end - act.begin);
            break;
        case Step::Receive:
            Receive("a receive");
            break;
        case Step::FailingRead:
            FailedReceive(false);
            break;
        case Step::NoPort:
            FailedReceive(true);
            break;
        case Step::Read:
            ReadChannel(act.channel, act.count);
            break;
        }
    }
    Drain(plan.stream.size());
    if (plan.reads) {
        // What the application took is gone from the queues: only the reads' checks hold.
        ReadEveryChannel();
        fuzz::ResetSystem();
        return 0;
    }
    fuzz::Trace("MSCAN overflow %u, MSISO15765 overflow %u, AdcReadings[2] 0x%04X, DioReadings[1] %u, "
                "MemStatus %u, response dev_op 0x%02X, last error \"%s\"",
                MSCANOverflow, MSISO15765Overflow, AdcReadings[2], DioReadings[1], MemStatus,
                ZorbResponse.dev_op, LastError);
    CheckAgainstStream(plan);
    Snapshot(!plan.failing_reads, split);

    // The same stream arriving at once, untraced: neither where reads split
    // the stream nor the debug channel may change what is received.
    Setup(plan, false, false);
    fake::feed(PORT, plan.stream);
    Drain(plan.stream.size());
    Snapshot(!plan.failing_reads, whole);
    FUZZ_CHECK(split == whole, "the state does not depend on where reads split the stream");
    ReadEveryChannel();

    fuzz::ResetSystem();
    return 0;
}
