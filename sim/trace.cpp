// Names of the codes of link/jmsg.h, as the trace shows them.
#include "sim/trace.h"

#include <stdio.h>

namespace sim {

namespace {

// Indexed in describe by jmsg_device(dev_op) shifted down four bits, so only the device code's
// high nibble picks the name.
const char* const DEVICE_NAMES[16] = {
    "DEV00", "CAN", "ISO15765", "MSCAN", "MSISO15765", "DEV50", "DEV60", "SWCAN",
    "SWISO15765", "KLINE", "DEVA0", "ADC", "DAC", "DIO", "MEM", "SYS",
};
// Operation codes 0 to 3 have names here; describe prints any higher code as "OP" followed by hex
// digits.
const char* const OPERATION_NAMES[4] = {"START", "STOP", "READ", "WRITE"};
const char* const OBJECT_NAMES[16] = {
    "DATA", "MASK", "PATTERN", "FLOW_CONTROL", "PERIODIC", "TX_MSG", "OBJ6", "SETUP",
    "REVISION", "OBJ9", "OBJA", "OBJB", "RESET", "VERSION", "OBJE", "OBJF",
};

// Every label is five characters wide, so the columns after it line up in each trace line. A value
// outside the enum gets "?    ".
const char* kind_label(TraceKind kind)
{
    switch (kind) {
    case TraceKind::host: return "host ";
    case TraceKind::device: return "iface";
    case TraceKind::dropped: return "LOST ";
    case TraceKind::module: return "modul";
    case TraceKind::note: return "note ";
    }
    return "?    ";
}

// Formats up to two unsigned values into a 48-byte buffer and appends the result; snprintf cuts
// longer output. Formats with one conversion ignore b.
void append(std::string& s, const char* fmt, unsigned a, unsigned b = 0)
{
    char buf[48];
    snprintf(buf, sizeof buf, fmt, a, b);
    s += buf;
}

}  // namespace

std::string describe(const uint8_t* msg, size_t count)
{
    // Bytes 2 and 3 of the header are read below, so shorter input is only named.
    if (count < JMSG_HEADER_SIZE) return "short message";
    const uint8_t dev_op = msg[2];
    const uint8_t flags_type = msg[3];
    std::string s = DEVICE_NAMES[jmsg_device(dev_op) >> 4];
    s += ' ';
    uint8_t op = jmsg_operation(dev_op);
    if (op < 4)
        s += OPERATION_NAMES[op];
    else
        append(s, "OP%X", op);
    s += ' ';
    s += OBJECT_NAMES[jmsg_object(flags_type)];
    // Flags are printed only when nonzero, as two hex digits.
    if (jmsg_flags(flags_type) != 0) append(s, " flags %02X", jmsg_flags(flags_type));
    // Memory messages: show address and length, the useful part of a block.
    if (jmsg_device(dev_op) == JMSG_DEVICE_MEM && op != JMSG_DEV_READ &&
        count >= JMSG_HEADER_SIZE + MEM_RW_HEAD_SIZE)
        append(s, " 0x%X+%u", jmsg_get_be32(msg + JMSG_HEADER_SIZE),
               jmsg_get_be32(msg + JMSG_HEADER_SIZE + 4));
    // A version answer shows its first two data bytes as major.minor; for example, 3 and 7 give "
    // 03.07".
    if (jmsg_device(dev_op) == JMSG_DEVICE_SYS && op == JMSG_DEV_READ &&
        jmsg_object(flags_type) == JMSG_OBJ_VERSION && count >= JMSG_HEADER_SIZE + 2)
        append(s, " %02u.%02u", msg[JMSG_HEADER_SIZE], msg[JMSG_HEADER_SIZE + 1]);
    return s;
}

std::string trace_line(TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                       const std::string& text)
{
    std::string s;
    // The timestamp splits milliseconds into seconds and a three-digit fraction, e.g. 12345 gives
    // "    12.345 " with the seconds right-aligned in six columns.
    append(s, "%6u.%03u ", now_ms / 1000, now_ms % 1000);
    s += kind_label(kind);
    // Module and note lines carry text instead of wire bytes. Module text is quoted and note text
    // is not.
    if (kind == TraceKind::module || kind == TraceKind::note) {
        s += "  ";
        s += kind == TraceKind::module ? "\"" + text + "\"" : text;
        return s;
    }
    if (bytes.size() < JMSG_HEADER_SIZE) return s + "  short message";
    // The first four header bytes are shown one by one, the next four together in parentheses.
    append(s, "  %02X %02X", bytes[0], bytes[1]);
    append(s, " %02X %02X", bytes[2], bytes[3]);
    append(s, " (%02X%02X", bytes[4], bytes[5]);
    append(s, "%02X%02X)", bytes[6], bytes[7]);
    size_t data = bytes.size() - JMSG_HEADER_SIZE;
    for (size_t i = 0; i < data && i < TRACE_DATA_SHOWN; ++i)
        append(s, " %02X", bytes[JMSG_HEADER_SIZE + i]);
    // Example: 20 data bytes show the first 16 then " ...(20 bytes)"; the count is the whole data
    // length, not the hidden part.
    if (data > TRACE_DATA_SHOWN) append(s, " ...(%u bytes)", (unsigned)data);
    s += " | ";
    s += describe(bytes.data(), bytes.size());
    return s;
}

}  // namespace sim
