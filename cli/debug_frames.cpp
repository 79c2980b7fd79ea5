#include "cli/debug_frames.h"

namespace {

// The device message's codes, as the interface's wire protocol has them.
enum : uint8_t {
    DEVICE_MASK = 0xF0,
    OPERATION_MASK = 0x0F,
    OBJECT_MASK = 0x0F,
    FLAGS_MASK = 0xF0,
    DEVICE_SYS = 0xF0,
    OP_READ = 2,
    OP_WRITE = 3,
    OBJ_DATA = 0,
    OBJ_TX_MSG = 5,
    OBJ_REVISION = 8,
    OBJ_VERSION = 0x0D,
    FLAG_29BIT = 0x10,           // bus messages
    FLAG_BUS_ERROR = 0x40,       // received bus messages: an error report
    FLAG_RESET_TIMER = 0x20,     // DATA written to SYS
    FLAG_LOOPBACK = 0x40,        // DATA written to SYS: the options command
    FLAG_OVERFLOW = 0x40,        // read from SYS: an overflow report
};

struct BusDevice {
    uint8_t device;
    const char* bus;
};
// The CAN and ISO 15765 devices of each bus.
constexpr BusDevice kBusDevices[] = {
    {0x10, "hs"}, {0x20, "hs"}, {0x30, "ms"}, {0x40, "ms"}, {0x70, "sw"}, {0x80, "sw"},
};

constexpr size_t kStampBytes = 4;
constexpr size_t kIdBytes11 = 2, kIdBytes29 = 4;
constexpr uint32_t kStepsPerMsNumerator = 500, kStepsPerMsDenominator = 115;   // one step: 500/115 us
constexpr uint64_t kUsPerMs = 1000;
constexpr unsigned kStampMsShift = 8;
constexpr uint32_t kStampStepMask = 0xFF;
// The stamp's millisecond part has 24 bits.
constexpr uint64_t kStampWrapUs = (1ull << 24) * kUsPerMs;

// The tick count wraps at 2^32 ms.
constexpr uint64_t kTickWrapUs = (1ull << 32) * kUsPerMs;

constexpr std::string_view kDiscoveryText = "Looking for Vexilor on COM";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits at `s`[at]; false when there are none.
bool HexByte(std::string_view s, size_t at, uint8_t* b)
{
    if (at + 2 > s.size()) return false;
    const int hi = HexDigit(s[at]), lo = HexDigit(s[at + 1]);
    if (hi < 0 || lo < 0) return false;
    *b = (uint8_t)(hi << 4 | lo);
    return true;
}

const char* BusOf(uint8_t device)
{
    for (const BusDevice& d : kBusDevices)
        if (d.device == device) return d.bus;
    return nullptr;
}

// The frame a bus message carries: its identifier (2 or 4 bytes) and 0 to 8
// data bytes, all of them shown on the line.
bool FrameOf(const TracedMessage& m, CanFrame* f)
{
    const bool ext29 = (m.flags_type & FLAG_29BIT) != 0;
    const size_t id_bytes = ext29 ? kIdBytes29 : kIdBytes11;
    if (m.shown != m.size || m.size < id_bytes || m.size - id_bytes > CAN_MAX_DATA) return false;
    uint32_t id = 0;
    for (size_t i = 0; i < id_bytes; ++i) id = id << 8 | m.data[i];
    f->ext29 = ext29;
    f->id = id & (ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11);
    f->size = (uint8_t)(m.size - id_bytes);
    for (size_t i = 0; i < f->size; ++i) f->data[i] = m.data[id_bytes + i];
    return true;
}

}  // namespace

bool ParseTracedMessage(std::string_view text, TracedMessage* m)
{
    // "(" 8 digits ")" then " XX" four times.
    constexpr size_t kHeadLength = 1 + 2 * kStampBytes + 1 + 4 * 3;
    if (text.size() < kHeadLength || text[0] != '(' || text[1 + 2 * kStampBytes] != ')') return false;
    for (size_t i = 0; i < kStampBytes; ++i)
        if (!HexByte(text, 1 + 2 * i, &m->timestamp[i])) return false;
    uint8_t* fields[] = {&m->id, &m->size, &m->dev_op, &m->flags_type};
    size_t at = 1 + 2 * kStampBytes + 1;
    for (uint8_t* field : fields) {
        if (text[at] != ' ' || !HexByte(text, at + 1, field)) return false;
        at += 3;
    }
    m->shown = 0;
    while (at < text.size()) {
        if (m->shown >= sizeof m->data || text[at] != ' ' || !HexByte(text, at + 1, &m->data[m->shown]))
            return false;
        ++m->shown;
        at += 3;
    }
    return m->shown <= m->size;
}

uint64_t InterfaceStampUs(const uint8_t stamp[4])
{
    const uint32_t t = (uint32_t)stamp[0] << 24 | (uint32_t)stamp[1] << 16 | (uint32_t)stamp[2] << 8 | stamp[3];
    return (uint64_t)(t >> kStampMsShift) * kUsPerMs +
           (uint64_t)(t & kStampStepMask) * kStepsPerMsNumerator / kStepsPerMsDenominator;
}

TickClock::TickClock() : clock_(kTickWrapUs) {}

uint64_t TickClock::MadeAt(const DebugLine& line, uint64_t arrival_us)
{
    if (!line.formed || !line.tick.fits) return arrival_us;
    // The library prints the unsigned count as a signed number.
    const uint64_t tick_us = (uint64_t)(uint32_t)line.tick.value * kUsPerMs;
    if (!clock_.fixed()) clock_.Fix(arrival_us, tick_us);
    return clock_.ToHost(tick_us);
}

DebugFrameReader::DebugFrameReader() : clock_(kStampWrapUs) {}

bool DebugFrameReader::Take(const DebugLine& line, uint64_t made_us, LoggedFrame* out)
{
    if (!line.formed) return false;
    if (line.type == 'D' && line.text.substr(0, kDiscoveryText.size()) == kDiscoveryText) {
        // A new connection to the interface: its clock is fixed anew.
        clock_.Unfix();
        return false;
    }
    if (line.type != 'C' && line.type != 'M') return false;
    TracedMessage m;
    if (!ParseTracedMessage(line.text, &m)) return false;
    const uint8_t device = m.dev_op & DEVICE_MASK, op = m.dev_op & OPERATION_MASK;
    const uint8_t object = m.flags_type & OBJECT_MASK, flags = m.flags_type & FLAGS_MASK;
    const char* bus = BusOf(device);

    if (line.type == 'C') {
        if (device == DEVICE_SYS && op == OP_WRITE && object == OBJ_DATA) {
            if ((flags & FLAG_RESET_TIMER) != 0)
                clock_.Fix(made_us, 0);   // the interface's count starts again now
            else
                loopback_ = (flags & FLAG_LOOPBACK) != 0;
            return false;
        }
        // With LOOPBACK on, the echo tells when the frame was on the bus.
        if (bus == nullptr || op != OP_WRITE || object != OBJ_TX_MSG || loopback_ || !FrameOf(m, &out->frame))
            return false;
        out->bus = bus;
        out->time_us = made_us;
        return true;
    }

    if (op != OP_READ) return false;
    const uint64_t stamp = InterfaceStampUs(m.timestamp);
    if (device == DEVICE_SYS) {
        if (!clock_.fixed() && flags != FLAG_OVERFLOW && (object == OBJ_VERSION || object == OBJ_REVISION))
            clock_.Fix(made_us, stamp);
        return false;
    }
    if (bus == nullptr || (flags & FLAG_BUS_ERROR) != 0) return false;
    if (object == OBJ_TX_MSG && !loopback_) return false;   // its 'C' line was taken
    if (!FrameOf(m, &out->frame)) return false;
    if (!clock_.fixed()) clock_.Fix(made_us, stamp);
    out->bus = bus;
    out->time_us = clock_.ToHost(stamp);
    return true;
}
