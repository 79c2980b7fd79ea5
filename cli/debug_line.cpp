/*
 * Splits the library's debug output into lines and parses them. Feed appends raw bytes. Next hands
 * out complete lines and cuts any line longer than kMaxDebugLine. Rest also hands out an
 * unterminated tail at the end of the input. ParseDebugLine reads "T port tick text", where the
 * numbers may not fit in 32 bits.
 */
#include "cli/debug_line.h"

#include <string.h>

namespace {

constexpr int64_t kInt32Min = -2147483648LL;
constexpr int64_t kInt32Max = 2147483647LL;
constexpr int kDecimalBase = 10;

// "-?[0-9]+" at the start of `s`, up to a blank: its length, or 0.
size_t NumberLength(std::string_view s)
{
    // A '-' counts only when digits follow it, so "-" alone gives 0.
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    const size_t first_digit = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > first_digit ? i : 0;
}

// The value without overflowing on any number of digits.
DebugNumber TakeNumber(std::string_view digits)
{
    DebugNumber n;
    n.digits = digits;
    const bool negative = digits[0] == '-';
    // The limit for negative numbers is one higher, so -2147483648 fits while 2147483648 does not.
    const int64_t limit = negative ? -kInt32Min : kInt32Max;
    int64_t v = 0;
    for (size_t i = negative ? 1 : 0; i < digits.size(); ++i) {
        v = v * kDecimalBase + (digits[i] - '0');
        // Returning at the first overflow keeps v within int64 however many digits follow.
        if (v > limit) return n;
    }
    n.fits = true;
    n.value = (int32_t)(negative ? -v : v);
    return n;
}

}  // namespace

void DebugLineSplitter::Feed(const char* bytes, size_t count)
{
    held_.append(bytes, count);
}

bool DebugLineSplitter::Next(std::string* line, bool* cut)
{
    for (;;) {
        // Only what came since the last search is searched.
        const size_t end = held_.find('\n', scanned_);
        // After a cut, the bytes up to the next newline belong to the cut line and are dropped.
        // With no newline yet, all held bytes are dropped.
        if (skipping_) {
            if (end == std::string::npos) {
                held_.clear();
                scanned_ = 0;
                return false;
            }
            held_.erase(0, end + 1);
            scanned_ = 0;
            skipping_ = false;
            continue;
        }
        size_t length = end;
        // A CRLF line ending loses its '\r' as well.
        if (end != std::string::npos && length > 0 && held_[length - 1] == '\r') --length;
        if (end != std::string::npos && length <= kMaxDebugLine) {
            line->assign(held_, 0, length);
            *cut = false;
            held_.erase(0, end + 1);
            scanned_ = 0;
            return true;
        }
        // There is no newline within the bound, so the first kMaxDebugLine bytes go out as a cut
        // line.
        if (held_.size() > kMaxDebugLine) {
            // Too long: its start now, the rest dropped up to the line end.
            line->assign(held_, 0, kMaxDebugLine);
            *cut = true;
            held_.erase(0, kMaxDebugLine);
            scanned_ = 0;
            skipping_ = true;
            // If the cut fell exactly on the newline, nothing of that line is left to skip.
            if (!held_.empty() && held_[0] == '\n') {
                held_.erase(0, 1);
                skipping_ = false;
            }
            return true;
        }
        // The next search starts after the bytes already searched.
        scanned_ = held_.size();
        return false;
    }
}

bool DebugLineSplitter::Rest(std::string* line, bool* cut)
{
    if (Next(line, cut)) return true;
    if (skipping_ || held_.empty()) return false;
    // Below the bound: Next hands out anything longer.
    size_t length = held_.size();
    if (held_[length - 1] == '\r') --length;
    line->assign(held_, 0, length);
    *cut = false;
    held_.clear();
    scanned_ = 0;
    return true;
}

DebugLine ParseDebugLine(std::string_view line)
{
    DebugLine d;
    d.text = line;
    // A line such as "C 3 12345 rest" is formed. Any other line keeps its whole text and formed
    // stays false.
    if (line.size() < 2 || line[0] < 'A' || line[0] > 'Z' || line[1] != ' ') return d;
    std::string_view rest = line.substr(2);
    const size_t port_length = NumberLength(rest);
    if (port_length == 0 || port_length >= rest.size() || rest[port_length] != ' ') return d;
    std::string_view after_port = rest.substr(port_length + 1);
    const size_t tick_length = NumberLength(after_port);
    if (tick_length == 0 || tick_length >= after_port.size() || after_port[tick_length] != ' ') return d;
    d.formed = true;
    d.type = line[0];
    d.port = TakeNumber(rest.substr(0, port_length));
    d.tick = TakeNumber(after_port.substr(0, tick_length));
    // The text is a view into the caller's line, so it is valid only while that line's storage
    // lives.
    d.text = after_port.substr(tick_length + 1);
    return d;
}
