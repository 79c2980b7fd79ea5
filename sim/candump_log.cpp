// Reading candump log lines: strict, one field after the other.
#include "sim/candump_log.h"

#include <ctype.h>

namespace sim {

namespace {

// An identifier's digit count gives its kind: three hex digits for an 11-bit identifier, eight for
// a 29-bit one.
constexpr size_t STD_ID_DIGITS = 3;
constexpr size_t EXT_ID_DIGITS = 8;
constexpr uint32_t CAN_ERR_FLAG = 0x20000000;   // an error frame's identifier
// If any of these three top bits is set in an eight-digit identifier, it is not a plain 29-bit
// data frame.
constexpr uint32_t ID_FLAGS_MASK = 0xE0000000;  // error, remote and extended flags

// Reads `count` hex digits of `s` from `from`, four bits per digit, so "7E8" gives 0x7E8. The
// caller keeps the range inside `s` and count at most 8 so the value fits. *out is written only
// when every digit is hex.
bool hex_value(const std::string& s, size_t from, size_t count, uint32_t* out)
{
    uint32_t v = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = s[i];
        if (!isxdigit((unsigned char)c)) return false;
        v = (v << 4) | (uint32_t)(isdigit((unsigned char)c) ? c - '0' : (tolower((unsigned char)c) - 'a' + 10));
    }
    *out = v;
    return true;
}

// Splits on runs of spaces or tabs. Leading and trailing blanks make no empty fields, so "(1.0)
// hs\t7E8#01" gives three fields.
std::vector<std::string> split_blank(const std::string& line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// One line; `skip` when it holds no frame for the bus (an error frame).
bool read_line(const std::string& line, LogFrame* out, bool* skip, std::string* what)
{
    *skip = false;
    const std::vector<std::string> f = split_blank(line);
    // Three fields, or four when a direction follows the frame.
    if (f.size() < 3 || f.size() > 4) {
        *what = "not a candump log line: (seconds) interface ID#data";
        return false;
    }
    if (f.size() == 4 && f[3] != "R" && f[3] != "T") {
        *what = "the direction after the frame is not R or T";
        return false;
    }
    const std::string& stamp = f[0];
    // The stamp must be wrapped in parentheses; its inside goes to parse_log_seconds, which fills
    // time_us.
    if (stamp.size() < 2 || stamp.front() != '(' || stamp.back() != ')' ||
        !parse_log_seconds(stamp.substr(1, stamp.size() - 2), &out->time_us)) {
        *what = "the time stamp is not (seconds.fraction)";
        return false;
    }
    out->channel = f[1];
    const std::string& frame = f[2];
    const size_t hash = frame.find('#');
    if (hash == std::string::npos) {
        *what = "the frame has no '#'";
        return false;
    }
    uint32_t id = 0;
    // The '#' position is the identifier's digit count, so only 3 or 8 pass: "7E8#..." has '#' at
    // 3, "18DAF110#..." at 8.
    if ((hash != STD_ID_DIGITS && hash != EXT_ID_DIGITS) || !hex_value(frame, 0, hash, &id)) {
        *what = "the identifier is not 3 or 8 hex digits";
        return false;
    }
    const std::string data = frame.substr(hash + 1);
    // Checked before the 29-bit range so that an error frame is passed over rather than refused;
    // its data is not looked at.
    if (hash == EXT_ID_DIGITS && (id & CAN_ERR_FLAG) != 0) {
        *skip = true;   // an error frame: nothing a node sent
        return true;
    }
    if (hash == EXT_ID_DIGITS && (id & ID_FLAGS_MASK) != 0) {
        *what = "the identifier is beyond 29 bits";
        return false;
    }
    // Three hex digits reach 0xFFF, more than an 11-bit identifier holds, so values above
    // CAN_STD_ID_MASK are refused.
    if (hash == STD_ID_DIGITS && id > CAN_STD_ID_MASK) {
        *what = "the identifier is beyond 11 bits";
        return false;
    }
    // A second '#' marks the CAN FD form ID##F...
    if (!data.empty() && data[0] == '#') {
        *what = "CAN FD frames are not supported";
        return false;
    }
    // 'R' or 'r' right after '#' marks a remote frame.
    if (!data.empty() && (data[0] == 'R' || data[0] == 'r')) {
        *what = "remote frames are not supported";
        return false;
    }
    // Hex pairs only: "0322F190" is four bytes, and an empty data part is a frame of no bytes.
    if (data.size() % 2 != 0 || data.size() / 2 > CAN_MAX_DATA) {
        *what = "the data is not 0 to 8 bytes in hex pairs";
        return false;
    }
    CanFrame& c = out->frame;
    c = CanFrame();
    c.id = id;
    c.ext = hash == EXT_ID_DIGITS;
    c.len = (uint8_t)(data.size() / 2);
    for (size_t i = 0; i < c.len; ++i) {
        uint32_t b = 0;
        // The length check let through any even count of characters; here each pair must also be
        // two hex digits.
        if (!hex_value(data, 2 * i, 2, &b)) {
            *what = "the data is not 0 to 8 bytes in hex pairs";
            return false;
        }
        c.data[i] = (uint8_t)b;
    }
    return true;
}

}  // namespace

bool read_candump_log(const std::string& text, std::vector<LogFrame>* frames, LogError* error)
{
    std::vector<LogFrame> out;
    size_t number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // Lines end at '\n'. A last line without one is still read, and pos then passes the end,
        // which stops the loop.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Blank lines are counted too, so error->line and LogFrame::line are the file's own line
        // numbers.
        ++number;
        // Strips a CR so that CRLF files read the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        LogFrame f;
        bool skip = false;
        std::string what;
        if (!read_line(line, &f, &skip, &what)) {
            // Stops at the first bad line and leaves *frames as it was.
            error->line = number;
            error->what = what;
            return false;
        }
        if (skip) continue;
        f.line = number;
        out.push_back(std::move(f));
    }
    *frames = std::move(out);
    return true;
}

}  // namespace sim
