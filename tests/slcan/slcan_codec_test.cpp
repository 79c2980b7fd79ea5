/*
 * Checks the SLCAN text codec in its four directions. ParseLine turns one line without its CR into
 * a Command, and a table of good and malformed lines checks its op along with either its value or
 * its frame. FeedByte and TakeLine cut a byte stream into lines at each CR. FormatFrame writes
 * received frames as lines, with an optional time stamp, and its unstamped lines are parsed back
 * to the same frame. FormatReply writes the short replies and, like FormatFrame, returns 0 when
 * the buffer is too small.
 */
#include "slcan/slcan_codec.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

using slcan::Command;
using slcan::Frame;
using slcan::Op;

// `value` is checked only for valid non-frame commands, and id, extended, dlc and data only for
// Send and SendRemote. Invalid rows check the op alone.
struct LineCase {
    const char* line;
    Op op;
    uint32_t value;             // SetRate, AcceptCode/Mask, AutoPoll, Timestamps
    uint32_t id;                // frames
    bool extended;
    uint8_t dlc;
    std::vector<uint8_t> data;
};

// Every command with its edges, and the malformed lines around them.
const LineCase kLines[] = {
    {"S0", Op::SetRate, 0, 0, false, 0, {}},
    {"S6", Op::SetRate, 6, 0, false, 0, {}},
    {"S8", Op::SetRate, 8, 0, false, 0, {}},
    {"S9", Op::Invalid, 0, 0, false, 0, {}},
    {"S", Op::Invalid, 0, 0, false, 0, {}},
    {"S66", Op::Invalid, 0, 0, false, 0, {}},
    {"O", Op::Open, 0, 0, false, 0, {}},
    {"O1", Op::Invalid, 0, 0, false, 0, {}},
    {"L", Op::Listen, 0, 0, false, 0, {}},
    {"C", Op::Close, 0, 0, false, 0, {}},
    {"V", Op::Version, 0, 0, false, 0, {}},
    {"N", Op::Serial, 0, 0, false, 0, {}},
    {"F", Op::Flags, 0, 0, false, 0, {}},
    {"X1", Op::AutoPoll, 1, 0, false, 0, {}},
    {"X0", Op::AutoPoll, 0, 0, false, 0, {}},
    {"X2", Op::Invalid, 0, 0, false, 0, {}},
    {"Z1", Op::Timestamps, 1, 0, false, 0, {}},
    {"Z", Op::Invalid, 0, 0, false, 0, {}},
    {"M12345678", Op::AcceptCode, 0x12345678, 0, false, 0, {}},
    {"mffffFFFF", Op::AcceptMask, 0xFFFFFFFF, 0, false, 0, {}},
    {"M1234567", Op::Invalid, 0, 0, false, 0, {}},
    {"M1234567G", Op::Invalid, 0, 0, false, 0, {}},
    // Standard frames: 3 digits of identifier up to 7FF, a length 0-8, exactly its bytes.
    {"t7E080210010000000000", Op::Send, 0, 0x7E0, false, 8, {0x02, 0x10, 0x01, 0, 0, 0, 0, 0}},
    {"t1230", Op::Send, 0, 0x123, false, 0, {}},
    {"t7ff3aBcDeF", Op::Send, 0, 0x7FF, false, 3, {0xAB, 0xCD, 0xEF}},
    {"t800100", Op::Invalid, 0, 0, false, 0, {}},
    {"t12390000000000000000", Op::Invalid, 0, 0, false, 0, {}},
    {"t1232AA", Op::Invalid, 0, 0, false, 0, {}},
    {"t1231AAB", Op::Invalid, 0, 0, false, 0, {}},
    {"t1232AAGG", Op::Invalid, 0, 0, false, 0, {}},
    {"t12", Op::Invalid, 0, 0, false, 0, {}},
    {"t", Op::Invalid, 0, 0, false, 0, {}},
    // Extended frames: 8 digits up to 1FFFFFFF.
    {"T18DA10F180322F190AAAAAAAA", Op::Send, 0, 0x18DA10F1, true, 8,
     {0x03, 0x22, 0xF1, 0x90, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"T1FFFFFFF0", Op::Send, 0, 0x1FFFFFFF, true, 0, {}},
    {"T200000000", Op::Invalid, 0, 0, false, 0, {}},
    {"T1234567", Op::Invalid, 0, 0, false, 0, {}},
    // Remote frames: a length and no bytes.
    {"r1234", Op::SendRemote, 0, 0x123, false, 4, {}},
    {"R123456788", Op::SendRemote, 0, 0x12345678, true, 8, {}},
    {"r123400", Op::Invalid, 0, 0, false, 0, {}},
    // Unknown letters and the empty line.
    {"", Op::Invalid, 0, 0, false, 0, {}},
    {"P", Op::Invalid, 0, 0, false, 0, {}},
    {"A", Op::Invalid, 0, 0, false, 0, {}},
    {"x", Op::Invalid, 0, 0, false, 0, {}},
    {" O", Op::Invalid, 0, 0, false, 0, {}},
};

TEST(SlcanCodec, ParsesEveryCommandAndRefusesMalformedLines)
{
    for (const LineCase& c : kLines) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        // The length is passed in, so the table lines need no CR.
        Command cmd = slcan::ParseLine(c.line, strlen(c.line));
        // ASSERT ends the whole test at the first wrong op, so the frame fields are never read
        // from a mis-parsed line.
        ASSERT_EQ(cmd.op, c.op);
        if (c.op == Op::Send || c.op == Op::SendRemote) {
            EXPECT_EQ(cmd.frame.id, c.id);
            EXPECT_EQ(cmd.frame.extended, c.extended);
            EXPECT_EQ(cmd.frame.remote, c.op == Op::SendRemote);
            EXPECT_EQ(cmd.frame.dlc, c.dlc);
            // Only as many bytes as the case lists are compared, so no bytes are compared for
            // remote and empty frames.
            EXPECT_EQ(std::vector<uint8_t>(cmd.frame.data, cmd.frame.data + c.data.size()), c.data);
        } else if (c.op != Op::Invalid) {
            EXPECT_EQ(cmd.value, c.value);
        }
    }
}

// A byte stream cut into lines: CRs end them, LFs are dropped, a line
// longer than any command is refused whole and the next one parses again.
TEST(SlcanCodec, CutsTheStreamIntoLines)
{
    // The lines are "S6" (its LF is dropped), "O", "t12" followed by 100 zeros (too long, so
    // refused), "C", and an empty line, which parses as Invalid.
    const std::string stream = "S6\r\nO\rt12" + std::string(100, '0') + "\rC\r\r";
    slcan::LineBuffer buf;
    std::vector<Op> ops;
    for (char c : stream)
        if (slcan::FeedByte(&buf, c)) ops.push_back(slcan::TakeLine(&buf).op);
    EXPECT_EQ(ops, (std::vector<Op>{Op::SetRate, Op::Open, Op::Invalid, Op::Close, Op::Invalid}));
}

struct FrameCase {
    Frame frame;
    bool stamp;
    uint32_t stamp_ms;
    const char* line;   // "" when it cannot be formatted
};

// A dlc of 0xFF means "use the data size", so remote frames and the length-9 case can give a dlc
// of their own. The copy stops at kMaxData.
Frame MakeFrame(uint32_t id, bool extended, bool remote, std::vector<uint8_t> data, uint8_t dlc = 0xFF)
{
    Frame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.dlc = dlc == 0xFF ? (uint8_t)data.size() : dlc;
    for (size_t i = 0; i < data.size() && i < slcan::kMaxData; ++i) f.data[i] = data[i];
    return f;
}

TEST(SlcanCodec, FormatsReceivedFrames)
{
    // The stamp is written as four hex digits: 0x1234 gives "1234", 60001 mod 60000 = 1 gives
    // "0001", and 59999 = 0xEA5F.
    const FrameCase cases[] = {
        {MakeFrame(0x7E8, false, false, {0x06, 0x50, 0x01, 0x00, 0x32, 0x01, 0xF4, 0xAA}), false, 0,
         "t7E88065001003201F4AA\r"},
        {MakeFrame(0x0C9, false, false, {}), false, 0, "t0C90\r"},
        {MakeFrame(0x18DAF110, true, false, {0x01, 0x02}), false, 0, "T18DAF11020102\r"},
        {MakeFrame(0x123, false, true, {}, 4), false, 0, "r1234\r"},
        // The time stamp: milliseconds modulo 60000, four digits.
        {MakeFrame(0x0C9, false, false, {0xAB}), true, 0x1234, "t0C91AB1234\r"},
        {MakeFrame(0x0C9, false, false, {0xAB}), true, 60001, "t0C91AB0001\r"},
        {MakeFrame(0x1FFFFFFF, true, false, {1, 2, 3, 4, 5, 6, 7, 8}), true, 59999,
         "T1FFFFFFF80102030405060708EA5F\r"},
        // Not expressible: too wide an identifier or too long.
        {MakeFrame(0x800, false, false, {}), false, 0, ""},
        {MakeFrame(0x20000000, true, false, {}), false, 0, ""},
        {MakeFrame(0x123, false, false, {}, 9), false, 0, ""},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.line);
        char out[slcan::kMaxLine];
        size_t n = slcan::FormatFrame(c.frame, c.stamp, c.stamp_ms, out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.line);
        // What is formatted parses back to the same frame (stamps aside).
        if (n != 0 && !c.stamp) {
            // n - 1 leaves out the trailing CR, which ParseLine does not take.
            Command back = slcan::ParseLine(out, n - 1);
            EXPECT_EQ(back.frame.id, c.frame.id);
            EXPECT_EQ(back.frame.dlc, c.frame.dlc);
            // Remote frames compare zero bytes, since their dlc carries no data.
            EXPECT_EQ(memcmp(back.frame.data, c.frame.data, c.frame.remote ? 0 : c.frame.dlc), 0);
        }
    }
    // A buffer one short of the line gets nothing.
    char small[6];
    // "t0C90\r" is 6 characters: 5 bytes of room give 0, and exactly 6 are enough, so nothing is
    // written after the CR.
    EXPECT_EQ(slcan::FormatFrame(MakeFrame(0x0C9, false, false, {}), false, 0, small, 5), 0u);
    EXPECT_EQ(slcan::FormatFrame(MakeFrame(0x0C9, false, false, {}), false, 0, small, 6), 6u);
}

TEST(SlcanCodec, FormatsReplies)
{
    char out[16];
    // The letter, the value in the given number of hex digits, then CR: 0x1013 in 4 digits gives
    // "V1013\r".
    size_t n = slcan::FormatReply('V', 0x1013, 4, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "V1013\r");
    n = slcan::FormatReply('F', 0x08, 2, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "F08\r");
    // "N" with 4 digits needs 6 characters, so a buffer of 5 gets nothing.
    EXPECT_EQ(slcan::FormatReply('N', 0xA123, 4, out, 5), 0u);
}

}  // namespace
