// Reading Vector ASC files: header lines, event lines with a time stamp, and
// of those the frame lines, field by field.
#include "sim/asc_log.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

namespace sim {

namespace {

constexpr int BASE_HEX = 16;
constexpr int BASE_DEC = 10;
constexpr uint32_t BYTE_MAX = 0xFF;
// Fields of a frame line: time, channel, identifier, direction, d, DLC, data.
enum : size_t { F_TIME = 0, F_CHANNEL, F_ID, F_DIR, F_TYPE, F_DLC, F_DATA };

std::string lower(std::string s)
{
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Splits on any run of white space, so leading or trailing blanks and a carriage return left from
// CRLF lines give no empty fields: "  1.5  1 \r" gives {"1.5", "1"}. Every field it returns is
// non-empty.
std::vector<std::string> split_blank(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace((unsigned char)line[i])) ++i;
        size_t start = i;
        while (i < line.size() && !isspace((unsigned char)line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool all_digits(const std::string& s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}

// A number in the file's base, at most `max`.
bool number(const std::string& s, int base, uint32_t max, uint32_t* out)
{
    // The per-character check refuses signs, blanks and a "0x" prefix, which strtoull would
    // otherwise take. Ten characters hold any 32-bit decimal. With max 255, "100" passes in base
    // 10 but is 256 in base 16 and is refused.
    if (s.empty() || s.size() > 10) return false;
    for (char c : s)
        if (base == BASE_HEX ? !isxdigit((unsigned char)c) : !isdigit((unsigned char)c)) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = (uint32_t)v;
    return true;
}

// The words must be given in lower case. A line with fewer fields than words does not match.
bool starts_with_words(const std::vector<std::string>& f, std::initializer_list<const char*> words)
{
    size_t i = 0;
    for (const char* w : words) {
        if (i >= f.size() || lower(f[i]) != w) return false;
        ++i;
    }
    return true;
}

// skip: the line is ignored. frame: `out` is filled. bad: `what` is set and reading stops.
enum class Kind { skip, frame, bad };

// A line with a time stamp: a frame, another event, or a frame the bus
// cannot carry.
Kind read_event(const std::vector<std::string>& f, int base, LogFrame* out, std::string* what)
{
    // A time stamp alone, or with nothing after it, is no event.
    if (f.size() < 2) return Kind::skip;
    // "canfd" in the channel position: a CAN FD error frame is passed over, and any other CAN FD
    // line stops the read.
    if (lower(f[F_CHANNEL]) == "canfd") {
        if (f.size() > 4 && lower(f[4]) == "errorframe") return Kind::skip;
        *what = "CAN FD frames are not supported";
        return Kind::bad;
    }
    if (!all_digits(f[F_CHANNEL]) || f.size() < 3) return Kind::skip;
    if (lower(f[F_ID]) == "errorframe") return Kind::skip;
    if (f.size() < 4 || (lower(f[F_DIR]) != "rx" && lower(f[F_DIR]) != "tx")) return Kind::skip;   // statistics, states
    // The time stamp is parsed again here so that the frame carries it in microseconds.
    if (!parse_log_seconds(f[F_TIME], &out->time_us)) {
        *what = "the time stamp is not seconds.fraction";
        return Kind::bad;
    }
    out->channel = f[F_CHANNEL];
    while (out->channel.size() > 1 && out->channel[0] == '0') out->channel.erase(0, 1);
    std::string id = f[F_ID];
    CanFrame& c = out->frame;
    c = CanFrame();
    // A trailing x marks an extended identifier: "18FF00x" becomes "18FF00" with ext set. A lone
    // "x" keeps its letter and then fails as a number.
    if (id.size() > 1 && (id.back() == 'x' || id.back() == 'X')) {
        c.ext = true;
        id.pop_back();
    }
    if (!number(id, base, c.ext ? CAN_EXT_ID_MASK : CAN_STD_ID_MASK, &c.id)) {
        *what = c.ext ? "the identifier is not a 29-bit number" : "the identifier is not an 11-bit number";
        return Kind::bad;
    }
    if (f.size() <= F_TYPE) {
        *what = "the frame has no type (d or r)";
        return Kind::bad;
    }
    const std::string type = lower(f[F_TYPE]);
    // `type` cannot be empty, because split_blank yields no empty fields. Any type starting with r
    // counts as remote.
    if (type[0] == 'r') {
        *what = "remote frames are not supported";
        return Kind::bad;
    }
    if (type != "d") {
        *what = "the frame type is not d or r";
        return Kind::bad;
    }
    uint32_t dlc = 0;
    // The DLC is read up to 255 first, so that 9 to 255 get the clearer message below. In base 16
    // the field "F" is 15.
    if (f.size() <= F_DLC || !number(f[F_DLC], base, BYTE_MAX, &dlc)) {
        *what = "the DLC is not a number";
        return Kind::bad;
    }
    if (dlc > CAN_MAX_DATA) {
        *what = "a DLC above 8 is not classic CAN";
        return Kind::bad;
    }
    // Data starts at field 6, so a DLC of 8 needs 14 fields. Fields after the data bytes are
    // ignored.
    if (f.size() < F_DATA + dlc) {
        *what = "fewer data bytes than the DLC says";
        return Kind::bad;
    }
    c.len = (uint8_t)dlc;
    for (size_t i = 0; i < dlc; ++i) {
        uint32_t b = 0;
        if (!number(f[F_DATA + i], base, BYTE_MAX, &b)) {
            *what = "data byte " + std::to_string(i + 1) + " is not a byte";
            return Kind::bad;
        }
        c.data[i] = (uint8_t)b;
    }
    return Kind::frame;
}

}  // namespace

bool read_asc_log(const std::string& text, std::vector<LogFrame>* frames, LogError* error)
{
    std::vector<LogFrame> out;
    // Hex until a "base" line. Such a line may appear anywhere and governs the lines after it.
    int base = BASE_HEX;
    // Counted from 1, including blank and comment lines, so reported numbers match the file.
    size_t number_of_line = 0;
    size_t pos = 0;
    // On failure only `error` is written; `*frames` keeps what it held.
    auto fail = [&](const std::string& what) {
        error->line = number_of_line;
        error->what = what;
        return false;
    };
    while (pos < text.size()) {
        // A last line without a newline runs to the end of the text. Setting pos past the size
        // then ends the loop.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number_of_line;
        const std::vector<std::string> f = split_blank(line);
        if (f.empty() || f[0].rfind("//", 0) == 0) continue;
        const std::string first = lower(f[0]);
        // Header lines that carry nothing for the frames.
        if (first == "date" || starts_with_words(f, {"begin", "triggerblock"}) ||
            starts_with_words(f, {"end", "triggerblock"}) || starts_with_words(f, {"internal", "events", "logged"}) ||
            starts_with_words(f, {"no", "internal", "events", "logged"}))
            continue;
        if (first == "base") {
            if (f.size() < 2 || (lower(f[1]) != "hex" && lower(f[1]) != "dec")) return fail("the base is not hex or dec");
            base = lower(f[1]) == "dec" ? BASE_DEC : BASE_HEX;
            continue;
        }
        uint64_t stamp = 0;
        // Any other line must begin with a time stamp, or the whole read fails. This parse only
        // tests the field; read_event parses it again.
        if (!parse_log_seconds(f[0], &stamp)) return fail("not an ASC line: no time stamp and no header");
        LogFrame frame;
        std::string what;
        switch (read_event(f, base, &frame, &what)) {
        case Kind::skip: continue;
        case Kind::bad: return fail(what);
        case Kind::frame:
            // The source line travels with the frame, so later messages about it can point into
            // the file.
            frame.line = number_of_line;
            out.push_back(std::move(frame));
            break;
        }
    }
    *frames = std::move(out);
    return true;
}

}  // namespace sim
