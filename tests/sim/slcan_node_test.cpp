// A node of the user's own on a simulated bus through SLCAN lines: the
// answers to each command, frames both ways with and without time stamps,
// the acceptance filter, a rate that differs from the bus's, and the data
// overrun when the client does not read; then the recorded frames of a
// replayed track at their offsets, again and again with --replay-loop.
#include "sim/slcan_node.h"

#include <gtest/gtest.h>

#include "sim/replay_node.h"
#include "tests/sim/bus_fixture.h"

using busfix::frame;

namespace {

class SlcanBus : public ::testing::Test {
protected:
    SlcanBus() : bus(timeline, "hs"), node(bus, 500000, 0x5360), ecu(bus)
    {
        bus.set_trace([this](const std::string&, const std::string& text, uint64_t) { traced.push_back(text); });
    }
    std::string say(const std::string& lines)
    {
        node.input(lines.data(), lines.size());
        timeline.run_until(timeline.now_us() + 10000);
        return node.take_output();
    }
    sim::Timeline timeline;
    sim::CanBus bus;
    sim::SlcanNode node;
    busfix::ScriptedNode ecu;
    std::vector<std::string> traced;
};

TEST_F(SlcanBus, CommandsAreAnsweredAsTheBridgeAnswers)
{
    struct Step {
        const char* line;
        const char* answer;
    };
    const Step steps[] = {
        {"V\r", "V5360\r"},   {"N\r", "N0000\r"},     {"F\r", "\a"},         {"t7E0100\r", "\a"},   // closed
        {"L\r", "\a"},        {"S6\r", "\r"},         {"Z0\r", "\r"},        {"X1\r", "\r"},
        {"O\r", "\r"},        {"O\r", "\a"},          {"S4\r", "\a"},        {"M00000000\r", "\a"},  // open
        {"r7E00\r", "\a"},    {"t7E0203AB\r", "z\r"}, {"T18DA10F10\r", "Z\r"}, {"F\r", "F00\r"},
        {"Q\r", "\a"},        {"C\r", "\r"},
    };
    for (const Step& s : steps) EXPECT_EQ(say(s.line), s.answer) << s.line;
    EXPECT_EQ(traced, (std::vector<std::string>{"7E0#03AB", "18DA10F1#"}));
}

TEST_F(SlcanBus, FramesOfTheBusReachTheClientThroughItsFilter)
{
    EXPECT_EQ(say("Z1\rO\r"), "\r\r");
    ecu.send(frame(0x7E8, "02 50 01"));
    timeline.run_until(20000);
    const std::string out = node.take_output();
    ASSERT_EQ(out.size(), 16u) << out;   // t 7E8 3 025001, four digits of milliseconds, CR
    EXPECT_EQ(out.substr(0, 11), "t7E83025001");
    EXPECT_EQ(say("C\rZ0\rM" + std::string("FD000000") + "\rm001FFFFF\rO\r"), "\r\r\r\r\r");
    ecu.send(frame(0x7E8, "01 3E"));   // 7E8 passes the code FD0 >> 21 = 7E8
    ecu.send(frame(0x7E0, "01 3E"));
    timeline.run_until(40000);
    EXPECT_EQ(node.take_output(), "t7E82013E\r");
    // At another rate than the bus's it hears nothing.
    EXPECT_EQ(say("C\rM00000000\rmFFFFFFFF\rS4\rO\r"), "\r\r\r\r\r");
    ecu.send(frame(0x7E8, "01 3E"));
    timeline.run_until(60000);
    EXPECT_EQ(node.take_output(), "");
}

TEST_F(SlcanBus, LinesTheClientDoesNotReadAreLostAndReported)
{
    EXPECT_EQ(say("O\r"), "\r");
    const std::string text = "t1238" + std::string(16, '0') + "\r";
    const size_t fit = sim::SLCAN_OUT_LIMIT / text.size();
    for (size_t i = 0; i <= fit; ++i) {
        ecu.send(frame(0x123, "00 00 00 00 00 00 00 00"));
        timeline.run_until(timeline.now_us() + 1000);
    }
    EXPECT_EQ(node.take_output().size(), fit * text.size());
    EXPECT_EQ(say("F\r"), "F08\r");
    EXPECT_EQ(say("F\r"), "F00\r");
}

TEST(ReplayNode, FramesEndAtTheirOffsetsAndLoop)
{
    for (bool loop : {false, true}) {
        sim::Timeline timeline;
        sim::CanBus bus(timeline, "hs");
        std::vector<std::string> heard;
        bus.set_trace([&](const std::string&, const std::string& text, uint64_t end_us) {
            heard.push_back(busfix::us_text(end_us) + " " + text);
        });
        sim::ReplayTrack track;
        track.frames = {{1000, frame(0x0C9, "01")}, {2000, frame(0x1E5, "02")}, {4000, frame(0x3C1, "03")}};
        sim::ReplayNode node(timeline, bus, track, 500000, loop);
        bus.attach(&node);
        timeline.run_until(10000);
        std::vector<std::string> want = {"0.001000 0C9#01", "0.002000 1E5#02", "0.004000 3C1#03"};
        if (loop)   // a pass lasts 4 ms and one mean interval of 1.5 ms
            want.insert(want.end(), {"0.006500 0C9#01", "0.007500 1E5#02", "0.009500 3C1#03"});
        EXPECT_EQ(heard, want) << loop;
    }
}

}  // namespace
