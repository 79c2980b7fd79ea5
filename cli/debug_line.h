// The lines of the library's debug channel as the listener takes them: cut
// out of a connection's byte stream, each at most kMaxDebugLine bytes, and
// taken apart into "T port tick text" without trusting any of it (any local
// process may connect and send anything). No I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

// The library's own lines are under 300 bytes; a longer line is cut there
// and the rest up to its end dropped, so a sender cannot grow the listener.
inline constexpr size_t kMaxDebugLine = 64 * 1024;

// Collects one connection's bytes into lines (LF ends one, a CR before it is
// dropped).
class DebugLineSplitter {
public:
    // Appends bytes; afterwards Next() hands out the lines they completed.
    void Feed(const char* bytes, size_t count);
    // The next complete line, true while there is one; `cut` when the line
    // was longer than kMaxDebugLine and only its start is given.
    bool Next(std::string* line, bool* cut);
    // At the connection's end: what is left without a line end, as a last
    // line; false when nothing is left.
    bool Rest(std::string* line, bool* cut);

private:
    std::string held_;        // bytes not yet handed out
    size_t scanned_ = 0;      // of held_, already searched for a line end
    bool skipping_ = false;   // dropping the rest of a line that was cut
};

// A number field of a line: its digits as sent, and its value when it is a
// decimal number of the signed 32-bit range the library prints.
struct DebugNumber {
    std::string_view digits;
    bool fits = false;
    int32_t value = 0;
};

struct DebugLine {
    bool formed = false;    // "T port tick text"; otherwise only `text`, the whole line
    char type = 0;          // 'A' .. 'Z'
    DebugNumber port, tick;
    std::string_view text;
};

// Takes a line apart; the views point into `line`.
DebugLine ParseDebugLine(std::string_view line);
