// The faults of the model: each takes effect on the message it names, and
// only there unless it is persistent.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/device.h"
#include "tests/sim/wire.h"

using wire::to_hex;
using wire::operator+;

namespace {

// This is the version answer at time 0, the reply every request in this file gets when no fault
// touches it.
const char* const kReply = "00 02 F2 0D 00 00 00 00 35 3C";

// Answers to `count` version requests in a row at time 0, one entry each
// ("" when nothing came).
std::vector<std::string> ask(sim::Device& dev, int count)
{
    // All requests and takes happen at time 0, so a delayed reply shows as "" just like a dropped
    // one.
    std::vector<std::string> answers;
    for (int i = 0; i < count; ++i) {
        dev.host_write(wire::VERSION_REQUEST, 0);
        answers.push_back(to_hex(dev.take_output(0)));
    }
    return answers;
}

TEST(Faults, DroppedReplyCountsFromInjection)
{
    struct Case {
        sim::Fault fault;
        std::vector<std::string> answers;
    };
    // The countdown names which message after injection is dropped. With the persistent flag,
    // every message from that one on is dropped. A countdown of 1 and a countdown of 0 drop the
    // same, first, reply.
    const Case cases[] = {
        {sim::drop_reply(1), {"", kReply, kReply, kReply}},
        {sim::drop_reply(3), {kReply, kReply, "", kReply}},
        {sim::drop_reply(2, true), {kReply, "", "", ""}},
        {sim::drop_reply(0), {"", kReply, kReply, kReply}},   // 0 counts as the next one
    };
    for (const Case& c : cases) {
        sim::Device dev;
        dev.inject(c.fault);
        EXPECT_EQ(ask(dev, 4), c.answers) << "countdown " << c.fault.countdown;
        // The dropped-message counter must match the number of empty answers in the expected list.
        size_t dropped = std::count(c.answers.begin(), c.answers.end(), "");
        EXPECT_EQ(dev.counters().dropped_messages, dropped);
    }
}

TEST(Faults, SilentInterfaceAnswersNothingButStillActs)
{
    sim::Device dev;
    // The silenced device still starts channel 0x10 but sends nothing until clear_faults.
    dev.silence();
    dev.host_write(wire::msg(0x10, 0x00), 0);
    EXPECT_EQ(ask(dev, 2), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(dev.channel_started(0x10));
    dev.clear_faults();
    EXPECT_EQ(ask(dev, 1), std::vector<std::string>{kReply});
}

TEST(Faults, DelayedReplyHoldsBackTheOnesBehindIt)
{
    sim::Device dev;
    dev.inject(sim::delay_reply(300));
    // The first reply is delayed until 1300. The revision reply, which no fault names, still waits
    // behind it, and both carry the stamp 1000 (0x3E8) from when they were made.
    dev.host_write(wire::VERSION_REQUEST + wire::REVISION_REQUEST, 1000);
    EXPECT_EQ(dev.take_output(1299).size(), 0u);
    EXPECT_EQ(dev.output_pending(), 21u);
    EXPECT_EQ(to_hex(dev.take_output(1300)),
              "00 02 F2 0D 00 03 E8 00 35 3C 00 03 F2 08 00 03 E8 00 00 00 02")
        << "stamped when made, sent when due, in order";
}

TEST(Faults, PersistentDelayDelaysEveryReply)
{
    sim::Device dev;
    // The persistent delay holds each reply 50 ms after its own request, not after the first one.
    dev.inject(sim::delay_reply(50, 1, true));
    for (uint32_t t : {0u, 100u, 200u}) {
        dev.host_write(wire::VERSION_REQUEST, t);
        EXPECT_EQ(dev.take_output(t + 49).size(), 0u);
        EXPECT_EQ(dev.take_output(t + 50).size(), 10u);
    }
}

TEST(Faults, CorruptSizeByteInTheNamedReply)
{
    sim::Device dev;
    dev.inject(sim::corrupt_size(3, 2));
    // Only the second reply changes: its size byte becomes 03 while its two data bytes stay the
    // same, and the replies before and after it are untouched.
    EXPECT_EQ(ask(dev, 3), (std::vector<std::string>{kReply, "00 03 F2 0D 00 00 00 00 35 3C", kReply}))
        << "the data stay as they were; only the size byte lies";
}

TEST(Faults, VanishingPortTakesEverythingWithIt)
{
    sim::Device dev;
    dev.inject(sim::vanish_at(2));
    EXPECT_EQ(ask(dev, 1), std::vector<std::string>{kReply});
    EXPECT_FALSE(dev.vanished());
    // The delay keeps a reply queued. output_pending at 0 after the vanish shows that queued
    // output goes along with the port.
    dev.inject(sim::delay_reply(10));
    dev.host_write(wire::VERSION_REQUEST + wire::REVISION_REQUEST, 0);
    EXPECT_TRUE(dev.vanished());
    EXPECT_EQ(dev.output_pending(), 0u);
    EXPECT_EQ(ask(dev, 1), std::vector<std::string>{""});
    // Four requests are written in all, but only two reach the interface.
    EXPECT_EQ(dev.counters().host_messages, 2u) << "nothing reaches a vanished interface";
}

TEST(Faults, UnplugDropsQueuedOutput)
{
    sim::Device dev;
    dev.host_write(wire::VERSION_REQUEST, 0);
    ASSERT_EQ(dev.output_pending(), 10u);
    dev.unplug();
    EXPECT_TRUE(dev.vanished());
    EXPECT_EQ(dev.take_output(0).size(), 0u);
}

// The countdown counts every message the interface sends, not only replies. The bus frame (8
// header bytes + 2 identifier + 1 data = 11) is first, the overflow report second and dropped, and
// the version reply third.
TEST(Faults, FaultsCountEveryMessageTheInterfaceSends)
{
    sim::Device dev;
    dev.host_write(wire::msg(0x10, 0x00), 0);
    dev.inject(sim::drop_reply(2));
    ASSERT_TRUE(dev.bus_frame(0x10, 0x7E8, {0x01}, 0));
    dev.overflow_report(0x10, 0);
    EXPECT_EQ(dev.take_output(0).size(), 11u) << "only the bus frame";
    EXPECT_EQ(ask(dev, 1), std::vector<std::string>{kReply});
    // The dropped report is not counted as sent, which leaves the bus frame and the reply.
    EXPECT_EQ(dev.counters().sent_messages, 2u);
    EXPECT_EQ(dev.counters().dropped_messages, 1u) << "the overflow report was the second";
}

}  // namespace
