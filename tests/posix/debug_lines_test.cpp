// The debug channel's lines as `vexilor trace` takes them (cli/debug_line),
// the bus frames it finds in them (cli/debug_frames) and the candump log's
// clock (cli/candump_log): text in, records out, no sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/candump_log.h"
#include "cli/debug_frames.h"
#include "cli/debug_line.h"

namespace {

struct LineCase {
    const char* line;
    bool formed;
    char type;
    const char* port;
    bool port_fits;
    int32_t port_value;
    const char* tick;
    bool tick_fits;
    const char* text;
};

TEST(DebugLine, NumberTooLargeIsKeptAsItsDigits)
{
    const LineCase cases[] = {
        {"A 7 123456 PassThruConnect(6, 00000000, pChID)", true, 'A', "7", true, 7, "123456", true,
         "PassThruConnect(6, 00000000, pChID)"},
        {"A 99999999999999999999 1 x", true, 'A', "99999999999999999999", false, 0, "1", true, "x"},
        {"E -1 -2147483648 text", true, 'E', "-1", true, -1, "-2147483648", true, "text"},
        {"E 2147483648 0 text", true, 'E', "2147483648", false, 0, "0", true, "text"},
        {"M 3 4 ", true, 'M', "3", true, 3, "4", true, ""},
        {"a 1 2 lower case letter", false, 0, "", false, 0, "", false, "a 1 2 lower case letter"},
        {"A 1 2", false, 0, "", false, 0, "", false, "A 1 2"},
        {"A x 2 text", false, 0, "", false, 0, "", false, "A x 2 text"},
        {"A - 2 text", false, 0, "", false, 0, "", false, "A - 2 text"},
        {"", false, 0, "", false, 0, "", false, ""},
    };
    for (const LineCase& c : cases) {
        const DebugLine d = ParseDebugLine(c.line);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(d.formed, c.formed);
        EXPECT_EQ(d.text, c.text);
        if (!c.formed) continue;
        EXPECT_EQ(d.type, c.type);
        EXPECT_EQ(d.port.digits, c.port);
        EXPECT_EQ(d.port.fits, c.port_fits);
        if (c.port_fits) {
            EXPECT_EQ(d.port.value, c.port_value);
        }
        EXPECT_EQ(d.tick.digits, c.tick);
        EXPECT_EQ(d.tick.fits, c.tick_fits);
    }
}

std::vector<std::pair<std::string, bool>> Split(const std::vector<std::string>& pieces)
{
    DebugLineSplitter s;
    std::vector<std::pair<std::string, bool>> lines;
    std::string line;
    bool cut = false;
    for (const std::string& p : pieces) {
        s.Feed(p.data(), p.size());
        while (s.Next(&line, &cut)) lines.push_back({line, cut});
    }
    while (s.Rest(&line, &cut)) lines.push_back({line, cut});
    return lines;
}

TEST(DebugLineSplitter, LinesAcrossPiecesWithAndWithoutCarriageReturn)
{
    auto lines = Split({"A 1 2 fi", "rst\r\nA 1 2 second\n\r\nA 1", " 2 unended"});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].first, "A 1 2 first");
    EXPECT_EQ(lines[1].first, "A 1 2 second");
    EXPECT_EQ(lines[2].first, "");
    EXPECT_EQ(lines[3].first, "A 1 2 unended");
    for (const auto& l : lines) EXPECT_FALSE(l.second);
}

// A 1 MB line, sent in pieces as a socket delivers it: its first 64 KB as a
// line marked cut, the rest dropped, and the next line whole.
TEST(DebugLineSplitter, LineOfOneMegabyteIsCutAndTheNextKept)
{
    std::vector<std::string> pieces;
    const std::string start = "A 1 2 ";
    pieces.push_back(start);
    for (int i = 0; i < 256; ++i) pieces.push_back(std::string(4096, 'x'));
    pieces.push_back("\r\nA 1 3 next\r\n");
    auto lines = Split(pieces);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first.size(), kMaxDebugLine);
    EXPECT_EQ(lines[0].first.substr(0, start.size()), start);
    EXPECT_TRUE(lines[0].second);
    EXPECT_EQ(lines[1].first, "A 1 3 next");
    EXPECT_FALSE(lines[1].second);

    // Exactly the bound is whole; one byte more is cut; an unended long rest too.
    auto exact = Split({std::string(kMaxDebugLine, 'y') + "\r\n"});
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_FALSE(exact[0].second);
    auto over = Split({std::string(kMaxDebugLine + 1, 'y') + "\n", "z\n"});
    ASSERT_EQ(over.size(), 2u);
    EXPECT_TRUE(over[0].second);
    EXPECT_EQ(over[1].first, "z");
    auto unended = Split({std::string(kMaxDebugLine + 10, 'y')});
    ASSERT_EQ(unended.size(), 1u);
    EXPECT_TRUE(unended[0].second);
}

TEST(TracedMessage, RenderingsOfTheLibrary)
{
    TracedMessage m;
    ASSERT_TRUE(ParseTracedMessage("(00000000) 00 02 D3 00 01 02", &m));
    EXPECT_EQ(m.dev_op, 0xD3);
    EXPECT_EQ(m.size, 2);
    ASSERT_EQ(m.shown, 2u);
    EXPECT_EQ(m.data[1], 0x02);
    // A long message cut on the line: fewer bytes shown than its size.
    ASSERT_TRUE(ParseTracedMessage("(00000000) 00 88 E3 10 00 00", &m));
    EXPECT_EQ(m.shown, 2u);
    for (const char* bad : {"", "(0000000) 00 02 D3 00 01 02", "(00000000) 00 01 D3 00 01 02",
                            "(00000000)  00 02 D3 00", "(0000000G) 00 00 D3 00", "(00000000) 00 01 D3 00 1",
                            "JmsgSendCmd com_write returned -1, retry"})
        EXPECT_FALSE(ParseTracedMessage(bad, &m)) << bad;
}

TEST(TracedMessage, InterfaceStampInMicroseconds)
{
    const uint8_t stamp[4] = {0x00, 0x00, 0x0A, 0x17};   // 10 ms and 23 steps
    EXPECT_EQ(InterfaceStampUs(stamp), 10100u);
}

struct Fed {
    bool frame;
    std::string bus, text;   // "7E0#0322F190"
    uint64_t time_us;
};

std::vector<Fed> Feed(DebugFrameReader* r, const std::vector<std::pair<std::string, uint64_t>>& lines)
{
    std::vector<Fed> out;
    for (const auto& [line, at] : lines) {
        LoggedFrame f;
        if (r->Take(ParseDebugLine(line), at, &f))
            out.push_back({true, f.bus, FormatCanFrame(f.frame), f.time_us});
    }
    return out;
}

// A session's frames: the request the application sends (its 'C' line, at
// the line's arrival), the answer it receives on the interface's clock fixed
// by the version reply of discovery; bus errors, filters and K-line bytes
// are no frames.
TEST(DebugFrameReader, FramesOfASessionOnTheHostClock)
{
    DebugFrameReader r;
    const uint64_t t0 = 1700000000000000ull;
    auto frames = Feed(&r, {
        {"D 7 100 Looking for Vexilor on COM7 port", t0},
        {"C 7 100 (00000000) 00 00 F2 0D", t0 + 100},
        {"M 7 101 (00000A00) 00 02 F2 0D 35 3D", t0 + 1000},            // version reply at 10 ms
        {"C 7 110 (00000000) 00 04 13 01 07 E8 FF FF", t0 + 2000},       // a filter's mask: no frame
        {"C 7 120 (64000000) 00 0A 23 05 07 E0 03 22 F1 90 00 00 00 00", t0 + 5000},
        {"M 7 121 (00000F00) 00 0A 22 00 07 E8 10 14 62 F1 90 56 49 4E", t0 + 7000},   // 15 ms
        {"M 7 122 (00000F80) 00 06 12 40 07 E8 00 00 00 00", t0 + 7100},   // a bus error report
        {"M 7 123 (00001000) 00 0C 22 10 18 DA F1 10 03 62 F1 90 AA AA AA AA", t0 + 7200},
        {"M 7 124 (00001000) 00 03 92 00 48 6B 10", t0 + 7300},   // K-line
        {"E 7 125 (00001000) 00 02 12 00 07 E8", t0 + 7400},
    });
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bus, "hs");
    EXPECT_EQ(frames[0].text, "7E0#0322F19000000000");
    EXPECT_EQ(frames[0].time_us, t0 + 5000);
    EXPECT_EQ(frames[1].text, "7E8#101462F19056494E");
    EXPECT_EQ(frames[1].time_us, t0 + 1000 + 5000);
    EXPECT_EQ(frames[2].text, "18DAF110#0362F190AAAAAAAA");
    EXPECT_EQ(frames[2].time_us, t0 + 1000 + 6000);
}

// With LOOPBACK on the echo, with the time it was on the bus, stands for the
// frame; without it the 'C' line does. RESET_TIMER restarts the clock; a
// new discovery fixes it anew.
TEST(DebugFrameReader, EchoStandsForTheSentFrameWhileLoopbackIsOn)
{
    DebugFrameReader r;
    const uint64_t t0 = 1700000000000000ull;
    auto frames = Feed(&r, {
        {"C 7 100 (00000000) 00 00 F3 20", t0},                                // RESET_TIMER
        {"C 7 101 (00000000) 00 00 F3 40", t0 + 10},                           // LOOPBACK on
        {"C 7 102 (64000000) 00 04 33 05 07 DF 01 00", t0 + 20},               // ms bus, taken from the echo
        {"M 7 103 (00000280) 00 04 32 05 07 DF 01 00", t0 + 3000},             // echo at 2 ms + 128 steps
        {"C 7 104 (00000000) 00 00 F3 00", t0 + 4000},                         // LOOPBACK off
        {"C 7 105 (64000000) 00 04 73 15 07 DF 01 00", t0 + 5000},             // sw bus, 29-bit flag
        {"M 7 106 (00000300) 00 04 72 05 07 DF 01 00", t0 + 6000},             // an echo now is not taken
        {"D 7 107 Looking for Vexilor on COM7 port", t0 + 7000},
        {"M 7 108 (00000100) 00 02 F2 08 00 00", t0 + 8000},                   // revision reply: 1 ms
        {"M 7 109 (00000200) 00 04 12 00 07 E8 01 00", t0 + 9000},
    });
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].bus, "ms");
    EXPECT_EQ(frames[0].time_us, t0 + 2000 + 128 * 500 / 115);
    EXPECT_EQ(frames[1].bus, "sw");
    EXPECT_EQ(frames[1].text, "07DF0100#");
    EXPECT_EQ(frames[1].time_us, t0 + 5000);
    EXPECT_EQ(frames[2].time_us, t0 + 8000 + 1000);
}

// A listener held up (a loaded machine) takes the lines of two sessions at
// once. Stamped with their arrival, both requests came before both answers
// and a replay paired them wrongly; on the library's tick count they keep
// the order and distances the library made them in.
TEST(DebugFrameReader, SessionsTakenLateKeepTheOrderTheyWereMadeIn)
{
    TickClock ticks;
    DebugFrameReader first, second;
    const uint64_t late = 1700000005000000ull;   // every line arrives now
    std::vector<std::pair<DebugFrameReader*, std::string>> lines = {
        {&first, "D 7 1000 Looking for Vexilor on COM7 port"},
        {&first, "M 7 1001 (00000A00) 00 02 F2 0D 35 3D"},                          // version reply at 10 ms
        {&first, "C 7 1005 (64000000) 00 0A 23 05 07 E0 03 22 F1 90 00 00 00 00"},
        {&first, "M 7 1008 (00001100) 00 0A 22 00 07 E8 10 14 62 F1 90 56 49 4E"},  // 17 ms
        {&second, "D 7 1200 Looking for Vexilor on COM7 port"},
        {&second, "M 7 1201 (0000D200) 00 02 F2 0D 35 3D"},                         // 210 ms
        {&second, "C 7 1205 (64000000) 00 0A 23 05 07 E0 03 22 12 34 00 00 00 00"},
        {&second, "M 7 1208 (0000D900) 00 0A 22 00 07 E8 03 7F 22 31 AA AA AA AA"},  // 217 ms
    };
    std::vector<std::pair<std::string, uint64_t>> frames;
    for (auto& [reader, line] : lines) {
        const DebugLine d = ParseDebugLine(line);
        LoggedFrame f;
        if (reader->Take(d, ticks.MadeAt(d, late), &f)) frames.push_back({FormatCanFrame(f.frame), f.time_us});
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].first, "7E0#0322F19000000000");
    EXPECT_EQ(frames[0].second, late + 5000);
    EXPECT_EQ(frames[1].second, late + 1000 + 7000);
    EXPECT_EQ(frames[2].first, "7E0#0322123400000000");
    EXPECT_EQ(frames[2].second, late + 205000);
    EXPECT_EQ(frames[3].second, late + 201000 + 7000);

    // The count wraps at 2^32 ms (printed as a negative number before);
    // a line without a usable tick keeps its arrival.
    TickClock wrapping;
    const uint64_t t0 = 1700000000000000ull;
    EXPECT_EQ(wrapping.MadeAt(ParseDebugLine("A 7 -2 PassThruOpen"), t0), t0);
    EXPECT_EQ(wrapping.MadeAt(ParseDebugLine("A 7 3 PassThruConnect"), t0 + 900000), t0 + 5000);
    EXPECT_EQ(wrapping.MadeAt(ParseDebugLine("A 7 99999999999 x"), t0 + 7), t0 + 7);
    EXPECT_EQ(wrapping.MadeAt(ParseDebugLine("not a line of the library"), t0 + 8), t0 + 8);
}

TEST(InterfaceClock, WrapsAreCountedAndLateStampsKeptBeforeThem)
{
    constexpr uint64_t kWrap = 1000;
    InterfaceClock c(kWrap);
    c.Fix(5000, 900);
    EXPECT_EQ(c.ToHost(950), 5050u);
    EXPECT_EQ(c.ToHost(10), 5110u);    // after the wrap
    EXPECT_EQ(c.ToHost(990), 5090u);   // a late one from before it
    EXPECT_EQ(c.ToHost(20), 5120u);
    EXPECT_EQ(c.ToHost(400), 5500u);
    EXPECT_EQ(c.ToHost(800), 5900u);
    EXPECT_EQ(c.ToHost(100), 6200u);   // the next wrap
}

}  // namespace
