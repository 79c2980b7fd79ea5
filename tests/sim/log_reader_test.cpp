// The log readers: candump log lines and Vector ASC files (python-can's
// writers' output and the other dialects its reader takes), read frame by
// frame, and every bad line refused with its number and what was wrong.
#include <gtest/gtest.h>

#include "sim/asc_log.h"
#include "sim/candump_log.h"

namespace {

// The frame is shown as time in microseconds, channel and candump text. A trailing " x" marks an
// extended identifier, so the tables can tell 29-bit frames apart.
std::string text_of(const sim::LogFrame& f)
{
    std::string s = std::to_string(f.time_us) + " " + f.channel + " " + sim::candump_text(f.frame);
    return s + (f.frame.ext ? " x" : "");
}

// If reading fails, the result is a single "error N: what" entry and no frames, even those read
// before the bad line. On success, each frame is prefixed with the number of the line it came
// from.
std::vector<std::string> read(bool asc, const std::string& text, sim::LogError* error = nullptr)
{
    std::vector<sim::LogFrame> frames;
    sim::LogError e;
    bool ok = asc ? sim::read_asc_log(text, &frames, &e) : sim::read_candump_log(text, &frames, &e);
    if (error != nullptr) *error = e;
    if (!ok) return {"error " + std::to_string(e.line) + ": " + e.what};
    std::vector<std::string> out;
    for (const sim::LogFrame& f : frames) out.push_back(std::to_string(f.line) + ": " + text_of(f));
    return out;
}

TEST(CandumpLog, ReadsTheFormsLoggersWrite)
{
    const std::string text =
        "(1765790000.123456) hs 7E0#0322F190\n"           // candump -L
        "(0.002540) can0 18DAF110#100D62F190565845 R\r\n"  // python-can, CRLF
        "\n"
        "(12.5) ms 2F1# T\n"                                // no data, a short fraction
        "(3.000000) hs 20000080#0000000000000000\n"         // an error frame: passed over
        "(4.1234567) sw 10242040#0001\n";                   // nanoseconds cut to microseconds
    EXPECT_EQ(read(false, text), (std::vector<std::string>{
                                     "1: 1765790000123456 hs 7E0#0322F190",
                                     "2: 2540 can0 18DAF110#100D62F190565845 x",
                                     "4: 12500000 ms 2F1#",
                                     "6: 4123456 sw 10242040#0001 x",
                                 }));
}

TEST(CandumpLog, RefusesBadLinesWithTheirNumber)
{
    struct Case {
        const char* line;
        const char* what;
    };
    const Case cases[] = {
        {"(1.0) hs 7E0#R", "remote frames are not supported"},
        {"(1.0) hs 7E0#R8", "remote frames are not supported"},
        {"(1.0) hs 7E0##1001122", "CAN FD frames are not supported"},
        {"(1.0) hs 7E0#001", "the data is not 0 to 8 bytes in hex pairs"},
        {"(1.0) hs 7E0#001122334455667788", "the data is not 0 to 8 bytes in hex pairs"},
        {"(1.0) hs 7E0#00ZZ", "the data is not 0 to 8 bytes in hex pairs"},
        {"(1.0) hs 7E00#00", "the identifier is not 3 or 8 hex digits"},
        {"(1.0) hs 7G0#00", "the identifier is not 3 or 8 hex digits"},
        {"(1.0) hs 800#00", "the identifier is beyond 11 bits"},
        {"(1.0) hs 40000000#00", "the identifier is beyond 29 bits"},
        {"(1.0) hs 7E0", "the frame has no '#'"},
        {"1.0 hs 7E0#00", "the time stamp is not (seconds.fraction)"},
        {"(1) hs 7E0#00", "the time stamp is not (seconds.fraction)"},
        {"(1.0000000000) hs 7E0#00", "the time stamp is not (seconds.fraction)"},
        {"(-1.0) hs 7E0#00", "the time stamp is not (seconds.fraction)"},
        {"(1.0) hs 7E0#00 X", "the direction after the frame is not R or T"},
        {"(1.0) hs", "not a candump log line: (seconds) interface ID#data"},
        {"hello", "not a candump log line: (seconds) interface ID#data"},
    };
    for (const Case& c : cases) {
        sim::LogError e;
        std::vector<std::string> r = read(false, "(0.5) hs 0C9#00\n\n" + std::string(c.line) + "\n(2.0) hs 0C9#01\n", &e);
        EXPECT_EQ(r, std::vector<std::string>{"error 3: " + std::string(c.what)}) << c.line;
    }
}

// What python-can's ASC writer puts out (header, trigger block, the start
// event, frames of two channels, an error frame, the end).
const char* const PYTHON_CAN_ASC =
    "date Mon Dec 14 06:12:01.123 pm 2026\n"
    "base hex  timestamps absolute\n"
    "internal events logged\n"
    "Begin Triggerblock Mon Dec 14 06:12:01.123 pm 2026\n"
    " 0.000000 Start of measurement\n"
    " 0.001270 1  0C9             Rx   d 8 80 0B B8 00 00 00 00 01\n"
    " 0.002540 2  18DAF110x       Tx   d 3 01 02 03\n"
    " 0.003000 1  ErrorFrame\n"
    " 0.004000 1  7E0             Rx   d 0\n"
    "End TriggerBlock\n";

TEST(AscLog, ReadsPythonCansOutput)
{
    EXPECT_EQ(read(true, PYTHON_CAN_ASC), (std::vector<std::string>{
                                              "6: 1270 1 0C9#800BB80000000001",
                                              "7: 2540 2 18DAF110#010203 x",
                                              "9: 4000 1 7E0#",
                                          }));
}

// In the decimal base, 2016 is 0x7E0 and the data 255 16 are FF 10. 271321104 is 0x102C0810, and
// the upper-case X still marks it as extended.
TEST(AscLog, ReadsTheOtherDialects)
{
    // Decimal base, no header at all but comments, relative time stamps,
    // fields after the data, statistics and chip states passed over, a
    // CAN FD error frame passed over, upper and lower case.
    const std::string text =
        "// a comment\n"
        "no internal events logged\n"
        "base dec timestamps relative\n"
        "   1.500000 1  2016  Rx   d 2 255 16  Length = 228000 BitCount = 118 ID = 2016\n"
        "   1.600000 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"
        "   1.700000 CAN 1 Status:chip status error active\n"
        "   1.800000 CANFD 1 Rx ErrorFrame\n"
        "   1.900000 3  271321104X  TX   D 1 7\n"
        "END TRIGGERBLOCK\n";
    EXPECT_EQ(read(true, text), (std::vector<std::string>{
                                    "4: 1500000 1 7E0#FF10",
                                    "8: 1900000 3 102C0810#07 x",
                                }));
}

TEST(AscLog, RefusesBadLinesWithTheirNumber)
{
    struct Case {
        const char* line;
        const char* what;
    };
    const Case cases[] = {
        {" 1.0 1  7E0  Rx   r", "remote frames are not supported"},
        {" 1.0 1  7E0  Rx   r 8", "remote frames are not supported"},
        {" 1.0 CANFD 1 Rx 7E0 1 0 8 8 01 02 03 04 05 06 07 08", "CAN FD frames are not supported"},
        {" 1.0 1  7E0  Rx   d 9 01 02 03 04 05 06 07 08", "a DLC above 8 is not classic CAN"},
        {" 1.0 1  7E0  Rx   d 3 01 02", "fewer data bytes than the DLC says"},
        {" 1.0 1  7E0  Rx   d 2 01 1FF", "data byte 2 is not a byte"},
        {" 1.0 1  800  Rx   d 1 01", "the identifier is not an 11-bit number"},
        {" 1.0 1  20000000x  Rx   d 1 01", "the identifier is not a 29-bit number"},
        {" 1.0 1  7E0  Rx   q 1 01", "the frame type is not d or r"},
        {" 1.0 1  7E0  Rx", "the frame has no type (d or r)"},
        {" 1.0 1  7E0  Rx d x", "the DLC is not a number"},
        {"base oct", "the base is not hex or dec"},
        {"something else", "not an ASC line: no time stamp and no header"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> r = read(true, "date x\n 0.5 1 0C9 Rx d 1 00\n" + std::string(c.line) + "\n");
        EXPECT_EQ(r, std::vector<std::string>{"error 3: " + std::string(c.what)}) << c.line;
    }
}

}  // namespace
