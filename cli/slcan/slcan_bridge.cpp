#include "cli/slcan/slcan_bridge.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "cli/passthru_msg.h"
#include "slcan/slcan_codec.h"
#include "cli/slcan/slcan_pty.h"
#include "include/j2534_0404.h"

namespace {

// The buses, with the ProtocolID that connects CAN on each, the J1962 pins
// that select it (0: none) and the rate it runs until an S command.
struct BusEntry {
    const char* name;
    unsigned long protocol;
    unsigned long pins;
    uint32_t rate;
};
const BusEntry kBuses[] = {
    {"hs", CAN, 0, 500000},
    {"ms", CAN_PS, J1962_PINS_3_11, 125000},
    {"sw", SW_CAN_PS, J1962_PINS_1, 33300},
};

// Messages taken from the library per read, and how long a read waits for
// the first of them: short, so commands from the terminal wait no longer.
constexpr unsigned long kReadBatch = 64;
constexpr unsigned long kReadWaitMs = 1;
// How long the loop sleeps on the terminal while the channel is closed.
constexpr int kIdleWaitMs = 10;
// A frame's write may take the bus this long before it is refused.
constexpr unsigned long kWriteTimeoutMs = 100;
// Lines waiting for the client; a read from the library needs room for a
// whole batch, so frames wait in the library's queue rather than being cut.
constexpr size_t kOutCapacity = 64 * 1024;
constexpr size_t kTtyChunk = 4096;
// The F command's status bit for frames lost on the way in (data overrun).
constexpr uint32_t kFlagDataOverrun = 0x08;
// The acceptance mask that lets every frame through; the SJA1000 layout puts
// a standard identifier in bits 21-31, an extended one in bits 3-31.
constexpr uint32_t kMaskAll = 0xFFFFFFFF;
constexpr unsigned kStandardShift = 21;
constexpr unsigned kExtendedShift = 3;
// V, N and F answer with this many hexadecimal digits.
constexpr unsigned kVersionDigits = 4;
constexpr unsigned kSerialDigits = 4;
constexpr unsigned kFlagsDigits = 2;
// The most a chunk of commands can be answered with: a line of two bytes at
// the least, an answer of V or N at the most. The terminal is read only with
// that much room, so answers are never cut either.
constexpr size_t kAnswerRoom = kTtyChunk / 2 * (1 + kVersionDigits + 1);

struct Bridge {
    const BusEntry* bus = nullptr;
    unsigned long device = 0;
    uint32_t version = 0;    // V: the firmware's version digits
    uint32_t serial = 0;     // N: the port number the interface was opened on
    int tty = -1;
    bool client = false;     // someone has the terminal open

    bool open = false;
    unsigned long channel = 0;
    uint32_t rate = 0;
    bool auto_poll = false;
    bool stamps = false;
    uint32_t code = 0;
    uint32_t mask = kMaskAll;
    uint32_t flags = 0;

    slcan::LineBuffer line;
    char out[kOutCapacity];
    size_t out_length = 0;
};

PASSTHRU_MSG g_msgs[kReadBatch];

void Put(Bridge* b, const char* text, size_t length)
{
    // Always fits: frames are read only with a batch's room left, commands
    // only with room for all their answers.
    if (length > sizeof b->out - b->out_length) return;
    memcpy(b->out + b->out_length, text, length);
    b->out_length += length;
}

void PutChar(Bridge* b, char c)
{
    Put(b, &c, 1);
}

void PutReply(Bridge* b, char letter, uint32_t value, unsigned digits)
{
    char text[slcan::kMaxLine];
    Put(b, text, slcan::FormatReply(letter, value, digits, text, sizeof text));
}

// A pass filter of one identifier kind: mask and pattern over the identifier.
bool AddPassFilter(unsigned long channel, unsigned long protocol, bool extended, uint32_t mask,
                   uint32_t pattern)
{
    unsigned char mask_id[CAN_ID_BYTES], pattern_id[CAN_ID_BYTES];
    PutCanId(mask_id, mask);
    PutCanId(pattern_id, pattern & mask);
    PASSTHRU_MSG m, p;
    SetMessage(&m, protocol, extended ? CAN_29BIT_ID : 0, mask_id, CAN_ID_BYTES);
    SetMessage(&p, protocol, extended ? CAN_29BIT_ID : 0, pattern_id, CAN_ID_BYTES);
    unsigned long id = 0;
    return PassThruStartMsgFilter(channel, PASS_FILTER, &m, &p, nullptr, &id) == STATUS_NOERROR;
}

// The acceptance code and mask as pass filters, one per identifier kind; a
// mask bit set means "any". The data bytes the SJA1000 layout would also
// compare for standard frames are not filtered on.
bool AddFilters(const Bridge& b)
{
    const uint32_t care = ~b.mask;
    const uint32_t std_mask = (care >> kStandardShift) & slcan::kMaxStandardId;
    const uint32_t ext_mask = (care >> kExtendedShift) & slcan::kMaxExtendedId;
    return AddPassFilter(b.channel, b.bus->protocol, false, std_mask, b.code >> kStandardShift) &&
           AddPassFilter(b.channel, b.bus->protocol, true, ext_mask, b.code >> kExtendedShift);
}

// Connects the bus at `rate`, selecting its pins where it has them.
bool Connect(Bridge* b, uint32_t rate, unsigned long* channel)
{
    if (PassThruConnect(b->device, b->bus->protocol, CAN_ID_BOTH, rate, channel) != STATUS_NOERROR)
        return false;
    if (b->bus->pins != 0) {
        SCONFIG pins = {J1962_PINS, b->bus->pins};
        SCONFIG_LIST list = {1, &pins};
        if (PassThruIoctl(*channel, SET_CONFIG, &list, nullptr) != STATUS_NOERROR) {
            PassThruDisconnect(*channel);
            return false;
        }
    }
    return true;
}

bool SetRate(Bridge* b, uint32_t index)
{
    if (b->open) return false;
    // The library knows which rates the bus runs: a connection at the rate,
    // let go at once, is the test. The rate itself is applied on O.
    unsigned long channel = 0;
    if (!Connect(b, slcan::kRates[index], &channel)) return false;
    PassThruDisconnect(channel);
    b->rate = slcan::kRates[index];
    return true;
}

bool Open(Bridge* b)
{
    if (b->open) return false;
    if (!Connect(b, b->rate, &b->channel)) return false;
    if (!AddFilters(*b)) {
        PassThruDisconnect(b->channel);
        return false;
    }
    b->open = true;
    b->flags = 0;
    return true;
}

void Close(Bridge* b)
{
    if (b->open) PassThruDisconnect(b->channel);
    b->open = false;
}

bool Send(Bridge* b, const slcan::Frame& f)
{
    if (!b->open) return false;
    unsigned char bytes[CAN_ID_BYTES + slcan::kMaxData];
    PutCanId(bytes, f.id);
    memcpy(bytes + CAN_ID_BYTES, f.data, f.dlc);
    PASSTHRU_MSG& m = g_msgs[0];
    SetMessage(&m, b->bus->protocol, f.extended ? CAN_29BIT_ID : 0, bytes, CAN_ID_BYTES + f.dlc);
    unsigned long count = 1;
    return PassThruWriteMsgs(b->channel, &m, &count, kWriteTimeoutMs) == STATUS_NOERROR && count == 1;
}

// One command, answered: CR (or z/Z for a frame with auto-poll on), a reply
// line, or the bell for anything refused or malformed.
void Handle(Bridge* b, const slcan::Command& cmd)
{
    using slcan::Op;
    bool ok = true;
    switch (cmd.op) {
    case Op::SetRate: ok = SetRate(b, cmd.value); break;
    case Op::Open: ok = Open(b); break;
    case Op::Close: Close(b); break;
    case Op::Send:
        ok = Send(b, cmd.frame);
        if (ok && b->auto_poll) PutChar(b, cmd.frame.extended ? 'Z' : 'z');
        break;
    case Op::Version: PutReply(b, 'V', b->version, kVersionDigits); return;
    case Op::Serial: PutReply(b, 'N', b->serial, kSerialDigits); return;
    case Op::Flags:
        if (!b->open) {
            ok = false;
            break;
        }
        PutReply(b, 'F', b->flags, kFlagsDigits);
        b->flags = 0;
        return;
    case Op::AcceptCode:
    case Op::AcceptMask:
        ok = !b->open;
        if (ok) (cmd.op == Op::AcceptCode ? b->code : b->mask) = cmd.value;
        break;
    case Op::AutoPoll: b->auto_poll = cmd.value != 0; break;
    case Op::Timestamps: b->stamps = cmd.value != 0; break;
    // The interface acknowledges every frame it hears and sends no remote
    // frames, so listen-only and remote frames are refused.
    case Op::Listen:
    case Op::SendRemote:
    case Op::Invalid: ok = false; break;
    }
    PutChar(b, ok ? slcan::kOk : slcan::kBell);
}

void ReadTerminal(Bridge* b)
{
    char chunk[kTtyChunk];
    ssize_t n = read(b->tty, chunk, sizeof chunk);
    for (ssize_t i = 0; i < n; ++i)
        if (slcan::FeedByte(&b->line, chunk[i])) Handle(b, slcan::TakeLine(&b->line));
}

// True for the statuses of a read that may have brought messages; an
// overflow also sets the F command's overrun flag.
bool ReadOk(Bridge* b, long rc)
{
    if (rc == ERR_BUFFER_OVERFLOW) b->flags |= kFlagDataOverrun;
    return rc == STATUS_NOERROR || rc == ERR_TIMEOUT || rc == ERR_BUFFER_EMPTY || rc == ERR_BUFFER_OVERFLOW;
}

// Frames from the library to lines, when a whole batch of lines has room.
// The wait is for the first frame only (a read of one returns as soon as it
// came); the rest of the batch is what the library holds by then.
void ReadBus(Bridge* b)
{
    unsigned long count = 1;
    long rc = PassThruReadMsgs(b->channel, g_msgs, &count, kReadWaitMs);
    if (!ReadOk(b, rc)) return;
    if (count == 1) {
        unsigned long more = kReadBatch - 1;
        if (ReadOk(b, PassThruReadMsgs(b->channel, g_msgs + 1, &more, 0))) count += more;
    }
    for (unsigned long i = 0; i < count && i < kReadBatch; ++i) {
        const PASSTHRU_MSG& m = g_msgs[i];
        if ((m.RxStatus & TX_MSG_TYPE) != 0 || m.DataSize < CAN_ID_BYTES ||
            m.DataSize > CAN_ID_BYTES + slcan::kMaxData)
            continue;
        if (!b->client) {
            // Nobody to take it: lost, as for a client that reads too slowly.
            b->flags |= kFlagDataOverrun;
            continue;
        }
        slcan::Frame f;
        f.extended = (m.RxStatus & CAN_29BIT_ID) != 0;
        f.id = (uint32_t)MessageId(m);
        f.dlc = (uint8_t)(m.DataSize - CAN_ID_BYTES);
        memcpy(f.data, m.Data + CAN_ID_BYTES, f.dlc);
        char text[slcan::kMaxLine];
        // The library's time stamps are microseconds.
        Put(b, text, slcan::FormatFrame(f, b->stamps, (uint32_t)(m.Timestamp / 1000), text, sizeof text));
    }
}

void Flush(Bridge* b)
{
    while (b->out_length > 0) {
        ssize_t n = write(b->tty, b->out, b->out_length);
        if (n <= 0) return;   // full (EAGAIN): the poll waits until it drains
        memmove(b->out, b->out + n, b->out_length - (size_t)n);
        b->out_length -= (size_t)n;
    }
}

// The terminal's last reader went: what it left unfinished and what it did
// not take are not the next client's (frames among them count as lost).
void DropClient(Bridge* b, const SlcanPty& pty)
{
    b->line = slcan::LineBuffer();
    const size_t dropped = b->out_length + DropSlcanPtyInput(pty);
    if (dropped > 0 && b->open) b->flags |= kFlagDataOverrun;
    b->out_length = 0;
}

// The version text "53.61" as the digits 5361.
uint32_t VersionDigits(const char* text)
{
    uint32_t v = 0;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p >= '0' && *p <= '9') v = (v << 4) | (uint32_t)(*p - '0');
    return v & 0xFFFF;
}

const BusEntry* FindBus(const std::string& name)
{
    for (const BusEntry& e : kBuses)
        if (name == e.name) return &e;
    return nullptr;
}

Bridge g_bridge;

}  // namespace

bool SlcanBusKnown(const std::string& name)
{
    return FindBus(name) != nullptr;
}

int RunSlcanBridge(const SlcanOptions& options, const volatile sig_atomic_t* stop)
{
    Bridge* b = &g_bridge;
    b->bus = FindBus(options.bus);
    if (b->bus == nullptr) {
        fprintf(stderr, "vexilor slcan: no bus %s (hs, ms or sw)\n", options.bus.c_str());
        return 1;
    }
    b->rate = b->bus->rate;
    // A copy the library may take as its own, whatever the name's length.
    std::vector<char> name(options.port.begin(), options.port.end());
    name.push_back('\0');
    if (PassThruOpen(options.port.empty() ? nullptr : name.data(), &b->device) != STATUS_NOERROR) {
        char why[80] = "";
        PassThruGetLastError(why);
        fprintf(stderr, "vexilor slcan: the interface does not open: %s\n", why);
        return 1;
    }
    char firmware[80] = "", dll[80] = "", api[80] = "";
    if (PassThruReadVersion(b->device, firmware, dll, api) == STATUS_NOERROR) b->version = VersionDigits(firmware);
    if (options.port.compare(0, 3, "COM") == 0) b->serial = (uint32_t)strtoul(options.port.c_str() + 3, nullptr, 10);

    SlcanPty pty;
    std::string error;
    if (!OpenSlcanPty(options.link, &pty, &error)) {
        fprintf(stderr, "vexilor slcan: %s\n", error.c_str());
        PassThruClose(b->device);
        return 1;
    }
    b->tty = pty.master;
    printf("%s\n", pty.path.c_str());
    fflush(stdout);

    while (!*stop) {
        if (b->client) Flush(b);
        const size_t free = sizeof b->out - b->out_length;
        const bool room = free >= kReadBatch * slcan::kMaxLine;
        pollfd p = {b->tty, (short)((free >= kAnswerRoom ? POLLIN : 0) | (b->out_length > 0 ? POLLOUT : 0)), 0};
        // While frames may come, the library's read does the waiting.
        const int ready = poll(&p, 1, b->open && room ? 0 : kIdleWaitMs);
        // What a client wrote before it went is still read.
        if (ready > 0 && (p.revents & POLLIN) != 0) ReadTerminal(b);
        const bool client = !(ready > 0 && (p.revents & POLLHUP) != 0);
        if (b->client && !client) DropClient(b, pty);
        b->client = client;
        // Without a client the hangup ends every poll at once.
        if (!client && !b->open) poll(nullptr, 0, kIdleWaitMs);
        if (b->open && room) ReadBus(b);
    }
    Close(b);
    Flush(b);
    CloseSlcanPty(&pty);
    PassThruClose(b->device);
    return 0;
}
