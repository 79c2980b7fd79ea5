// Fuzz target of the debug-channel listener's parsers (`vexilor trace`): an
// arbitrary byte stream from a connection, cut into the pieces the input's
// first byte chooses, split into lines, each line taken apart and handed to
// the bus-frame reader as --log does.
//
// Checked: every line is at most kMaxDebugLine bytes and holds no line feed,
// a cut line is exactly that long, the lines never hold more bytes than came;
// a line taken apart gives fields that lie inside it (a number that fits
// reads back as its digits); a traced message shows no more bytes than its
// size; a frame found has at most 8 data bytes, an identifier of its width
// and one of the three buses.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "cli/debug_frames.h"
#include "cli/debug_line.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

bool Inside(std::string_view part, const std::string& line)
{
    return part.empty() || (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

void CheckNumber(const DebugNumber& n, const std::string& line)
{
    Check(!n.digits.empty() && Inside(n.digits, line));
    if (!n.fits) return;
    // The value printed back equals the digits without leading zeros.
    std::string_view d = n.digits;
    const bool negative = d[0] == '-';
    if (negative) d.remove_prefix(1);
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    std::string printed = std::to_string(n.value);
    if (negative && n.value == 0) printed = "0";
    else if (negative) Check(printed[0] == '-'), printed.erase(0, 1);
    Check(printed == d);
}

void CheckLine(const std::string& line, bool cut, DebugFrameReader* reader, uint64_t at)
{
    Check(line.size() <= kMaxDebugLine);
    Check(!cut || line.size() == kMaxDebugLine);
    Check(line.find('\n') == std::string::npos);
    const DebugLine d = ParseDebugLine(line);
    Check(Inside(d.text, line));
    if (d.formed) {
        Check(d.type >= 'A' && d.type <= 'Z');
        CheckNumber(d.port, line);
        CheckNumber(d.tick, line);
        TracedMessage m;
        if (ParseTracedMessage(d.text, &m)) Check(m.shown <= m.size);
    }
    LoggedFrame f;
    if (reader->Take(d, at, &f)) {
        Check(f.frame.size <= CAN_MAX_DATA);
        Check(f.frame.id <= (f.frame.ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11));
        Check(f.bus != nullptr && (strcmp(f.bus, "hs") == 0 || strcmp(f.bus, "ms") == 0 || strcmp(f.bus, "sw") == 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t piece = 1 + data[0];
    ++data;
    --size;
    DebugLineSplitter splitter;
    DebugFrameReader reader;
    std::string line;
    bool cut = false;
    size_t taken = 0;
    uint64_t at = 1700000000000000ull;
    for (size_t i = 0; i < size; i += piece) {
        const size_t n = size - i < piece ? size - i : piece;
        splitter.Feed((const char*)data + i, n);
        while (splitter.Next(&line, &cut)) {
            taken += line.size();
            CheckLine(line, cut, &reader, at += 1000);
        }
    }
    while (splitter.Rest(&line, &cut)) {
        taken += line.size();
        CheckLine(line, cut, &reader, at += 1000);
    }
    Check(taken <= size);
    return 0;
}
