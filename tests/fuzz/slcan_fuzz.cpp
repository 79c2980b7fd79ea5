// Fuzz target of the SLCAN codec: an arbitrary byte stream from the terminal
// cut into lines and parsed, as the bridge does.
//
// Checked for every line: a command that is not Invalid has its value within
// the command's range; a frame parsed from a line formats back into that very
// line (hexadecimal digits compared without case), with and without a time
// stamp, within kMaxLine; a line longer than any command is Invalid, and
// the buffer is empty again after every line.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "slcan/slcan_codec.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'f') ? (char)(c - 'a' + 'A') : c;
}

void CheckCommand(const slcan::Command& cmd, const char* line, size_t length)
{
    using slcan::Op;
    switch (cmd.op) {
    case Op::SetRate: Check(cmd.value < slcan::kRateCount); break;
    case Op::AutoPoll:
    case Op::Timestamps: Check(cmd.value <= 1); break;
    case Op::Send:
    case Op::SendRemote: {
        const slcan::Frame& f = cmd.frame;
        Check(f.dlc <= slcan::kMaxData);
        Check(f.id <= (f.extended ? slcan::kMaxExtendedId : slcan::kMaxStandardId));
        char out[slcan::kMaxLine];
        size_t n = slcan::FormatFrame(f, false, 0, out, sizeof out);
        Check(n == length + 1 && out[length] == slcan::kOk);
        for (size_t i = 0; i < length; ++i) Check(out[i] == Upper(line[i]));
        size_t stamped = slcan::FormatFrame(f, true, UINT32_MAX, out, sizeof out);
        Check(stamped == n + 4 && stamped <= slcan::kMaxLine);
        break;
    }
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    slcan::LineBuffer buf;
    for (size_t i = 0; i < size; ++i) {
        if (!slcan::FeedByte(&buf, (char)data[i])) continue;
        char line[slcan::kMaxLine];
        const size_t length = buf.length;
        const bool too_long = buf.too_long;
        memcpy(line, buf.text, length);
        slcan::Command cmd = slcan::TakeLine(&buf);
        Check(buf.length == 0 && !buf.too_long);
        if (too_long) Check(cmd.op == slcan::Op::Invalid);
        CheckCommand(cmd, line, length);
    }
    return 0;
}
