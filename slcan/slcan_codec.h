// The serial-line CAN (SLCAN) protocol's text form: a line from the terminal
// parsed into a command record, and received frames and answers formatted
// into lines. Pure text work, no I/O and no state beyond the caller's line
// buffer, so the serving loop and the fuzzer share it unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace slcan {

// What a line asks for. Invalid: malformed or unknown, answered with the bell.
enum class Op : uint8_t {
    Invalid,
    SetRate,     // Sn: value = n, the index into kRates
    Open,        // O
    Listen,      // L: open without acknowledging
    Close,       // C
    Send,        // tiiildd.. / Tiiiiiiiildd..
    SendRemote,  // riiil / Riiiiiiiil
    Version,     // V
    Serial,      // N
    Flags,       // F
    AcceptCode,  // Mxxxxxxxx: value = the code
    AcceptMask,  // mxxxxxxxx: value = the mask
    AutoPoll,    // Xn: value = 0 or 1
    Timestamps,  // Zn: value = 0 or 1
};

constexpr size_t kMaxData = 8;
constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;

// The rates S0 .. S8 select, in bit/s.
constexpr uint32_t kRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
constexpr uint32_t kRateCount = sizeof kRates / sizeof kRates[0];

// The time stamp Z1 appends: milliseconds, wrapping at this count.
constexpr uint32_t kStampWrapMs = 60000;

// Answers of one character.
constexpr char kOk = '\r';
constexpr char kBell = '\a';

// The longest line either way, its CR included: T, 8 digits of identifier,
// the length, 16 of data and 4 of time stamp.
constexpr size_t kMaxLine = 1 + 8 + 1 + 2 * kMaxData + 4 + 1;

struct Frame {
    uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    uint8_t dlc = 0;
    uint8_t data[kMaxData] = {};
};

struct Command {
    Op op = Op::Invalid;
    uint32_t value = 0;
    Frame frame;
};

// One line as it came, without its CR.
Command ParseLine(const char* line, size_t length);

// Collects the bytes of the terminal into lines. A line longer than any
// command is kept as too long, so it parses as Invalid once its CR comes.
struct LineBuffer {
    char text[kMaxLine] = {};
    size_t length = 0;
    bool too_long = false;
};

// Adds one byte. True when it ended a line (CR): the line is then in `buf`
// for ParseLineBuffer, and the next byte starts a new one. Line feeds and
// NULs between commands are ignored, as terminals add them.
bool FeedByte(LineBuffer* buf, char c);

// The command of a line FeedByte completed; clears the buffer for the next.
Command TakeLine(LineBuffer* buf);

// A received frame as a t/T/r/R line with its CR, and with `stamp` the time
// stamp (stamp_ms modulo kStampWrapMs) before it. Its length, or 0 when
// `cap` is too small or the frame cannot be put in the protocol's form.
size_t FormatFrame(const Frame& f, bool stamp, uint32_t stamp_ms, char* out, size_t cap);

// An answer of a letter and `digits` hexadecimal digits of `value` (V1013,
// NA123, F00), with its CR. Its length, or 0 when `cap` is too small.
size_t FormatReply(char letter, uint32_t value, unsigned digits, char* out, size_t cap);

}  // namespace slcan
