/*
 * Turns SLCAN text into commands and frames into SLCAN text, without I/O. FeedByte gathers
 * terminal bytes into a LineBuffer until a CR arrives. TakeLine then parses that line with
 * ParseLine and empties the buffer for the next one. Any malformed or unknown line yields a
 * default Command whose op is Invalid. Input hex may be in either case, while FormatFrame and
 * FormatReply write upper case.
 */
#include "slcan/slcan_codec.h"

namespace slcan {

namespace {

// Used only for output, so every formatted line has upper-case digits.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kStandardIdDigits = 3;
constexpr size_t kExtendedIdDigits = 8;
constexpr char kStampDigits = 4;

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// `count` digits at `text` into *out; false when one is not a digit.
bool ParseHex(const char* text, size_t count, uint32_t* out)
{
    // Each digit shifts the value four bits left, so "7E0" gives 0x7E0. Up to eight digits fit in
    // the 32 bits.
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = HexValue(text[i]);
        if (d < 0) return false;
        v = (v << 4) | (uint32_t)d;
    }
    *out = v;
    return true;
}

// A digit from '0' up to `highest` into *out.
bool ParseDigit(char c, char highest, uint32_t* out)
{
    if (c < '0' || c > highest) return false;
    *out = (uint32_t)(c - '0');
    return true;
}

// t, T, r and R: identifier, length, and for data frames the bytes.
Command ParseFrame(const char* line, size_t length, bool extended, bool remote)
{
    Command cmd;
    const size_t id_digits = extended ? kExtendedIdDigits : kStandardIdDigits;
    const uint32_t max_id = extended ? kMaxExtendedId : kMaxStandardId;
    // The head is the letter, the identifier digits and one length digit: 5 characters for t and
    // r, 10 for T and R.
    const size_t head = 1 + id_digits + 1;
    uint32_t id = 0, dlc = 0;
    // The length is checked before line[1 + id_digits] is read. The length digit must be '0' to
    // '8', and an identifier over the limit, such as t800 for 11 bits, is refused.
    if (length < head || !ParseHex(line + 1, id_digits, &id) || id > max_id ||
        !ParseDigit(line[1 + id_digits], '0' + (char)kMaxData, &dlc))
        return cmd;
    const size_t data_digits = remote ? 0 : 2 * dlc;
    // The length must match exactly: "t1232AABB" is 5 + 4 = 9 characters. A remote frame keeps its
    // length digit but carries no data digits.
    if (length != head + data_digits) return cmd;
    Frame& f = cmd.frame;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.dlc = (uint8_t)dlc;
    for (uint32_t i = 0; i < dlc && !remote; ++i) {
        uint32_t byte = 0;
        // A bad data digit throws away the partly filled frame and gives Invalid.
        if (!ParseHex(line + head + 2 * i, 2, &byte)) return Command();
        f.data[i] = (uint8_t)byte;
    }
    cmd.op = remote ? Op::SendRemote : Op::Send;
    return cmd;
}

// A command of one letter and nothing else.
Command Bare(size_t length, Op op)
{
    Command cmd;
    if (length == 1) cmd.op = op;
    return cmd;
}

// A command of one letter and one digit up to `highest`.
Command WithDigit(const char* line, size_t length, Op op, char highest)
{
    Command cmd;
    if (length == 2 && ParseDigit(line[1], highest, &cmd.value)) cmd.op = op;
    return cmd;
}

// M and m: a letter and a 32-bit hexadecimal value.
Command WithWord(const char* line, size_t length, Op op)
{
    Command cmd;
    if (length == 1 + 8 && ParseHex(line + 1, 8, &cmd.value)) cmd.op = op;
    return cmd;
}

// Writes `count` hexadecimal digits of v at `out`.
void PutHex(uint32_t v, size_t count, char* out)
{
    // The most significant digit comes first and the field is zero-filled: 0x7E with count 3 gives
    // "07E". Bits above count digits are dropped.
    for (size_t i = 0; i < count; ++i) out[count - 1 - i] = kHexDigits[(v >> (4 * i)) & 0xF];
}

}  // namespace

Command ParseLine(const char* line, size_t length)
{
    if (length == 0) return Command();
    switch (line[0]) {
    // The highest accepted digit is '8', one for each entry of kRates.
    case 'S': return WithDigit(line, length, Op::SetRate, (char)('0' + kRateCount - 1));
    case 'O': return Bare(length, Op::Open);
    case 'L': return Bare(length, Op::Listen);
    case 'C': return Bare(length, Op::Close);
    case 't': return ParseFrame(line, length, false, false);
    case 'T': return ParseFrame(line, length, true, false);
    case 'r': return ParseFrame(line, length, false, true);
    case 'R': return ParseFrame(line, length, true, true);
    case 'V': return Bare(length, Op::Version);
    case 'N': return Bare(length, Op::Serial);
    case 'F': return Bare(length, Op::Flags);
    case 'M': return WithWord(line, length, Op::AcceptCode);
    case 'm': return WithWord(line, length, Op::AcceptMask);
    case 'X': return WithDigit(line, length, Op::AutoPoll, '1');
    case 'Z': return WithDigit(line, length, Op::Timestamps, '1');
    default: return Command();
    }
}

bool FeedByte(LineBuffer* buf, char c)
{
    // A CR ends the line and leaves it in the buffer for TakeLine. LF and NUL return false without
    // being stored.
    if (c == '\r') return true;
    if (c == '\n' || c == '\0') return false;
    // Once the buffer is full, further characters are dropped and the line is marked too long, so
    // it still ends at its CR.
    if (buf->length < sizeof buf->text)
        buf->text[buf->length++] = c;
    else
        buf->too_long = true;
    return false;
}

Command TakeLine(LineBuffer* buf)
{
    Command cmd;
    // A too-long line gives Invalid. Either way the buffer is reset for the next line.
    if (!buf->too_long) cmd = ParseLine(buf->text, buf->length);
    buf->length = 0;
    buf->too_long = false;
    return cmd;
}

size_t FormatFrame(const Frame& f, bool stamp, uint32_t stamp_ms, char* out, size_t cap)
{
    const size_t id_digits = f.extended ? kExtendedIdDigits : kStandardIdDigits;
    const uint32_t max_id = f.extended ? kMaxExtendedId : kMaxStandardId;
    if (f.id > max_id || f.dlc > kMaxData) return 0;
    const size_t data_digits = f.remote ? 0 : 2 * (size_t)f.dlc;
    // For example, t123 with two data bytes and a time stamp is 1 + 3 + 1 + 4 + 4 + 1 = 14
    // characters.
    const size_t length = 1 + id_digits + 1 + data_digits + (stamp ? kStampDigits : 0) + 1;
    if (length > cap) return 0;
    char* p = out;
    *p++ = f.remote ? (f.extended ? 'R' : 'r') : (f.extended ? 'T' : 't');
    PutHex(f.id, id_digits, p);
    p += id_digits;
    *p++ = (char)('0' + f.dlc);
    for (size_t i = 0; i < data_digits / 2; ++i, p += 2) PutHex(f.data[i], 2, p);
    if (stamp) {
        // 61234 ms wraps to 1234, written as "04D2".
        PutHex(stamp_ms % kStampWrapMs, kStampDigits, p);
        p += kStampDigits;
    }
    *p++ = kOk;
    return length;
}

size_t FormatReply(char letter, uint32_t value, unsigned digits, char* out, size_t cap)
{
    const size_t length = 1 + (size_t)digits + 1;
    // Nothing is written to out when 0 is returned.
    if (digits > 8 || length > cap) return 0;
    out[0] = letter;
    PutHex(value, digits, out + 1);
    out[length - 1] = kOk;
    return length;
}

}  // namespace slcan
