// The interface's duties on a CAN bus, as exchanges: the host's messages,
// the frames on the bus with the microsecond each ended, and what reached
// the host ("dev_op flags_type ms+steps | data"). At 500 kbit/s an 8-byte
// 11-bit frame takes 270 us, a 3-byte one 170 us, an 8-byte 29-bit one
// 320 us. The built-in engine ECU (7E0/7E8, answers after 2 ms) is the other
// side unless a case says otherwise.
#include "sim/can_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/sim/bus_fixture.h"

using busfix::filter;
using busfix::start;
using busfix::tx;
using wire::msg;
using wire::operator+;
using Lines = std::vector<std::string>;

namespace {

constexpr uint8_t LAST = JMSG_FLAG_LAST_FRAME;
const std::vector<uint8_t> RESUME_ISO = msg(0x23, JMSG_FLAG_RESUME);

// ISO 15765 on the high-speed bus with a flow-control filter for 7E8
// answered by 7E0 (block size 0, STmin 0, padded).
std::vector<uint8_t> iso_channel(const std::string& flow = "07 E0 30 00 00 00 00 00 00 00")
{
    return start(0x20) + filter(0x20, 0, "FF FF", "07 E8", flow);
}

// 22 with ten identifiers: 21 bytes, a first frame and three consecutive
// frames, the last one marked, then the resume message.
std::vector<uint8_t> long_request()
{
    return tx(0x20, "07 E0 10 15 22 F1 90 F1 86 F1") + tx(0x20, "07 E0 21 90 F1 86 F1 90 F1 86") +
           tx(0x20, "07 E0 22 F1 90 F1 86 F1 90 F1") + tx(0x20, "07 E0 23 86", LAST) + RESUME_ISO;
}

sim::Options engine(uint8_t block_size, uint8_t stmin)
{
    sim::Options o;
    o.vehicle.ecus[0].isotp.block_size = block_size;
    o.vehicle.ecus[0].isotp.stmin = stmin;
    return o;
}

// End time in microseconds of the first frame whose text contains `what`.
uint64_t end_of(const Lines& frames, const std::string& what)
{
    for (const std::string& f : frames)
        if (f.find(what) != std::string::npos) {
            size_t dot = f.find('.');
            return strtoull(f.substr(0, dot).c_str(), nullptr, 10) * 1000000 +
                   strtoull(f.substr(dot + 1, 6).c_str(), nullptr, 10);
        }
    ADD_FAILURE() << "no frame " << what;
    return 0;
}

bool has(const Lines& lines, const std::string& what)
{
    for (const std::string& l : lines)
        if (l.find(what) != std::string::npos) return true;
    return false;
}

TEST(CanPort, FirstFrameIsAnsweredWithTheFilterFlowControlMessage)
{
    busfix::Vehicle v;
    v.host(iso_channel() + tx(0x20, "07 E0 03 22 F1 90 00 00 00 00"), 0);
    EXPECT_EQ(v.run(10), (Lines{
                             "12 00 2+124 | 07 E8 10 14 62 F1 90 56 58 4C",
                             "12 00 3+18 | 07 E8 21 53 49 4D 30 30 30 30",
                             "12 00 3+80 | 07 E8 22 30 30 30 30 30 30 31",
                         }));
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "0.000270 hs 7E0#0322F19000000000",
                                   "0.002540 hs 7E8#101462F19056584C",   // 2 ms after the request
                                   "0.002810 hs 7E0#3000000000000000",   // the filter's message
                                   "0.003080 hs 7E8#2153494D30303030",
                                   "0.003350 hs 7E8#2230303030303031",
                               }));
}

TEST(CanPort, UnpaddedFlowControlMessageGoesOutAsItIs)
{
    busfix::Vehicle v;
    v.host(iso_channel("07 E0 30 00 00") + tx(0x20, "07 E0 03 22 F1 90"), 0);
    v.run(10);
    Lines f = v.take_frames();
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0], "0.000190 hs 7E0#0322F190");
    EXPECT_EQ(f[2], "0.002630 hs 7E0#300000");
}

// Frames go up once, with the bus's CAN code, when they match any slot of a
// started device whose identifier kind agrees; the rest stay on the bus.
TEST(CanPort, FramesReachTheHostThroughFiltersOnly)
{
    busfix::Vehicle v;
    v.host(start(0x10) + iso_channel() + filter(0x10, 15, "FF FF", "07 E8") +
               filter(0x10, 14, "FF 00 00 00", "18 00 00 00", "", true),
           0);
    busfix::ScriptedNode node(v.dev.vehicle().bus(sim::BUS_HS));
    Lines host;
    const sim::CanFrame frames[] = {busfix::frame(0x7E8, "02 7E 00"), busfix::frame(0x123, "01"),
                                    busfix::frame(0x18FEF100, "AA", true), busfix::frame(0x0FEF1000, "BB", true)};
    for (uint32_t ms = 0; ms < 4; ++ms) {
        node.send(frames[ms]);
        Lines got = v.run(ms + 1);
        host.insert(host.end(), got.begin(), got.end());
    }
    EXPECT_EQ(host, (Lines{
                            "12 00 0+39 | 07 E8 02 7E 00",
                            "12 10 2+41 | 18 FE F1 00 AA",
                        }));
}

// The receiver's flow control paces the message: block size 2, STmin 5 ms.
TEST(CanPort, SegmentedMessageIsPacedByTheReceiversFlowControl)
{
    busfix::Vehicle v(engine(2, 5));
    v.host(iso_channel() + long_request(), 0);
    v.run(10);
    Lines f = v.take_frames();
    f.resize(8);
    EXPECT_EQ(f, (Lines{
                     "0.000270 hs 7E0#101522F190F186F1",
                     "0.000540 hs 7E8#300205AAAAAAAAAA",
                     "0.000810 hs 7E0#2190F186F190F186",   // at once after the flow control
                     "0.006080 hs 7E0#22F190F186F190F1",   // 5 ms after the previous one
                     "0.006350 hs 7E8#300205AAAAAAAAAA",   // block of 2: wait for the next
                     "0.006500 hs 7E0#2386",
                     "0.008770 hs 7E8#106F62F19056584C",   // the answer, 2 ms later
                     "0.009040 hs 7E0#3000000000000000",
                 }));
}

TEST(CanPort, SeparationTimeCodesAndTheSetupOverrides)
{
    struct Case {
        uint8_t ecu_stmin;
        uint8_t stmin_tx;
        uint64_t gap_us;   // between the end of one consecutive frame and the start of the next
    };
    const Case cases[] = {
        {0xF1, 0xFF, 100},    {0xF9, 0xFF, 900},     {0x05, 0xFF, 5000}, {0x00, 0xFF, 0},
        {0x05, 0xF3, 300},    {0xFA, 0xFF, 127000},  {0x80, 0xFF, 127000},
    };
    for (const Case& c : cases) {
        busfix::Vehicle v(engine(0, c.ecu_stmin));
        v.host(iso_channel() + busfix::can_setup(0x20, 500000, 0xFF, c.stmin_tx) + long_request(), 0);
        v.run(400);
        Lines f = v.take_frames();
        EXPECT_EQ(end_of(f, "7E0#22") - end_of(f, "7E0#21"), c.gap_us + 270)
            << std::hex << (int)c.ecu_stmin << " " << (int)c.stmin_tx;
    }
}

TEST(CanPort, BlockSizeOverrideSendsWithoutWaitingForTheNextFlowControl)
{
    busfix::Vehicle v(engine(1, 0));
    v.host(iso_channel() + busfix::can_setup(0x20, 500000, 0) + long_request(), 0);
    v.run(5);
    Lines f = v.take_frames();
    EXPECT_EQ(end_of(f, "7E0#22"), 1080u);
    EXPECT_EQ(end_of(f, "7E0#2386"), 1230u) << "the receiver's second flow control is not awaited";
}

TEST(CanPort, WaitFramesAreTakenUpToTheSetupLimit)
{
    struct Case {
        uint8_t wft_max;
        bool completes;
    };
    for (const Case& c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
        busfix::Vehicle v;
        v.dev.inject(sim::EcuFault{sim::EcuFaultKind::fc_wait, 1, false, 2});
        v.host(busfix::BUS_ERRORS_ON + iso_channel() + busfix::can_setup(0x20, 500000, 0xFF, 0xFF, c.wft_max) +
                   long_request(),
               0);
        Lines host = v.run(200);
        Lines f = v.take_frames();
        EXPECT_EQ(f[1], "0.000540 hs 7E8#310000AAAAAAAAAA") << (int)c.wft_max;
        EXPECT_EQ(f[2], "0.050540 hs 7E8#310000AAAAAAAAAA") << (int)c.wft_max;
        EXPECT_EQ(f[3], "0.100540 hs 7E8#300000AAAAAAAAAA") << (int)c.wft_max;
        EXPECT_EQ(has(f, "7E0#2386"), c.completes) << (int)c.wft_max;
        if (c.completes) {
            EXPECT_EQ(end_of(f, "7E0#21"), 100810u);
            EXPECT_FALSE(has(host, "12 45"));
        } else {
            // The wait frame one beyond the limit aborts the message.
            EXPECT_TRUE(has(host, c.wft_max == 1 ? "12 45 50+124 | 07 E0 02" : "12 45 0+124 | 07 E0 02"))
                << (int)c.wft_max;
            EXPECT_EQ(v.dev.can_port(sim::BUS_HS).aborted(), 1u);
        }
    }
}

TEST(CanPort, NoFlowControlWithinTheAllowanceDropsTheMessage)
{
    busfix::Vehicle v;
    v.dev.inject(sim::EcuFault{sim::EcuFaultKind::no_fc, 1, false, 0});
    v.host(busfix::BUS_ERRORS_ON + iso_channel() + long_request() + tx(0x20, "07 E0 02 3E 00"), 0);
    EXPECT_EQ(v.run(999), Lines{});
    EXPECT_EQ(v.run(1010), (Lines{
                               "12 45 1000+62 | 07 E0 01",        // no flow control within 1000 ms
                               "12 00 1002+163 | 07 E8 02 7E 00 AA AA AA AA AA",  // the next message went at once
                           }));
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "0.000270 hs 7E0#101522F190F186F1",
                                   "1.000440 hs 7E0#023E00",
                                   "1.002710 hs 7E8#027E00AAAAAAAAAA",
                               }));
}

TEST(CanPort, WithoutBusErrorMessagesAnAbortIsSilent)
{
    busfix::Vehicle v;
    v.dev.inject(sim::EcuFault{sim::EcuFaultKind::no_fc, 1, false, 0});
    v.host(iso_channel() + long_request(), 0);
    EXPECT_EQ(v.run(1500), Lines{});
    EXPECT_EQ(v.dev.can_port(sim::BUS_HS).aborted(), 1u);
}

TEST(CanPort, OverflowOrUnknownFlowStatusAbortsTheMessage)
{
    struct Case {
        const char* answer;
        const char* report;
    };
    // The receiver's flow control goes up too (it matches the filter), then the report.
    for (const Case& c : {Case{"32 00 00", "12 45 0+101 | 07 E1 03"}, Case{"35 00 00", "12 45 0+101 | 07 E1 04"}}) {
        busfix::Vehicle v;
        busfix::ScriptedNode receiver(v.dev.vehicle().bus(sim::BUS_HS));
        receiver.answer_first_frames = true;
        receiver.answer = busfix::frame(0x7E9, c.answer);
        v.host(busfix::BUS_ERRORS_ON + start(0x20) + filter(0x20, 0, "FF FF", "07 E9", "07 E1 30 00 00") +
                   tx(0x20, "07 E1 10 08 01 02 03 04 05 06") + tx(0x20, "07 E1 21 07 08", LAST),
               0);
        EXPECT_EQ(v.run(5), (Lines{std::string("12 00 0+101 | 07 E9 ") + c.answer, c.report})) << c.answer;
        EXPECT_FALSE(has(v.take_frames(), "7E1#21")) << c.answer;
    }
}

TEST(CanPort, EchoesOfTransmittedFramesWithLoopback)
{
    busfix::Vehicle v;
    v.host(busfix::LOOPBACK_ON + start(0x10) + iso_channel() + tx(0x10, "01 23 AA BB") +
               tx(0x10, "18 DA 10 F1 01", JMSG_FLAG_29BIT) + tx(0x20, "07 E0 03 22 F1 90"),
           0);
    Lines host = v.run(10);
    ASSERT_GE(host.size(), 4u);
    EXPECT_EQ(host[0], "12 05 0+34 | 01 23 AA BB");
    // 18DA10F1 has the base identifier 636 and wins against 7E0.
    EXPECT_EQ(host[1], "12 15 0+75 | 18 DA 10 F1 01");
    EXPECT_EQ(host[2], "22 05 0+119 | 07 E0 03 22 F1 90");
    EXPECT_FALSE(has(host, "07 E0 30")) << "the flow-control answer is not echoed";
    EXPECT_EQ(host.size(), 6u) << "three echoes and the three frames of the answer";

    v.host(msg(0xF3, 0x00) + tx(0x10, "01 23 CC"), 20);
    EXPECT_EQ(v.run(30), Lines{}) << "no echo with loopback off";
}

TEST(CanPort, PeriodicMessagesAtTheirIntervalSuspendedAndResumed)
{
    busfix::Vehicle v;
    v.host(start(0x10) + msg(0x13, JMSG_OBJ_PERIODIC, wire::hex("01 23 11 22"), 3, 100), 0);
    v.run(150);
    v.host(msg(0x13, JMSG_FLAG_SUSPEND), 150);
    v.run(250);
    v.host(msg(0x13, JMSG_FLAG_RESUME), 250);
    v.run(350);
    v.host(msg(0x13, JMSG_OBJ_PERIODIC, {}, 3), 350);
    v.run(450);
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "0.000150 hs 123#1122",
                                   "0.100150 hs 123#1122",
                                   "0.300150 hs 123#1122",
                               }));
}

TEST(CanPort, PeriodicMessagesWaitWhileASegmentedMessageIsUnderWay)
{
    for (bool automatic : {true, false}) {
        busfix::Vehicle v(engine(0, 10));
        if (!automatic) v.host(msg(0xF3, (uint8_t)((unsigned)JMSG_OBJ_SETUP | JMSG_FLAG_NO_AUTO_SUSPEND)), 0);
        v.host(iso_channel() + msg(0x23, JMSG_OBJ_PERIODIC, wire::hex("07 DF 02 3E 80"), 0, 2), 0);
        v.run(10);
        v.host(long_request(), 10);
        v.run(40);
        Lines f = v.take_frames();
        unsigned during = 0, after = 0;
        for (const std::string& l : f) {
            if (l.find("7DF#") == std::string::npos) continue;
            uint64_t t = end_of({l}, "7DF#");
            if (t > 10440 && t < 31400) ++during;
            if (t > 31400) ++after;
        }
        EXPECT_EQ(end_of(f, "7E0#2386"), 31400u) << automatic;
        EXPECT_EQ(during, automatic ? 0u : 10u) << automatic;
        EXPECT_EQ(after, 4u) << "resumed after the last frame, " << automatic;
    }
}

TEST(CanPort, FullBufferTowardTheHostLosesFramesAndReportsOnce)
{
    sim::Options o;
    o.host_buffer_bytes = 200;
    o.vehicle.background_on = true;
    busfix::Vehicle v(o);
    v.host(start(0x10) + filter(0x10, 15, "00 00", "00 00"), 0);
    Lines first = v.run(300);
    unsigned reports = 0;
    for (const std::string& l : first) reports += l.rfind("F2 40", 0) == 0;
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(first.size(), 13u) << "frames until 200 bytes are held (212), then the report";
    EXPECT_TRUE(has(first, "| 10")) << "the report names the bus's CAN device";
    EXPECT_GT(v.dev.counters().frames_lost, 0u);
    // Read again: the frames flow until the buffer is full once more.
    Lines second = v.run(330);
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(has(second, "F2 40")) << "one report per filling of the buffer";
}

TEST(CanPort, AtAnotherBitRateThanTheVehicleNothingIsHeard)
{
    sim::Options o;
    o.vehicle.bus_rates[sim::BUS_HS] = 250000;
    busfix::Vehicle v(o);
    v.host(iso_channel() + tx(0x20, "07 E0 02 3E 00"), 0);
    EXPECT_EQ(v.run(20), Lines{});
    v.host(busfix::can_setup(0x20, 250000) + tx(0x20, "07 E0 02 3E 00"), 20);
    EXPECT_EQ(v.run(40), Lines{"12 00 22+202 | 07 E8 02 7E 00 AA AA AA AA AA"});
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "0.000170 hs 7E0#023E00",            // at 500 kbit/s: nobody listens
                                   "0.020340 hs 7E0#023E00",            // at 250 kbit/s
                                   "0.022880 hs 7E8#027E00AAAAAAAAAA",
                               }));
}

// The single-wire bus runs 33300 and an interface given single-wire CAN's
// nominal 33333 heard nothing: controllers within CAN's oscillator
// tolerance (1.5 %) exchange frames, beyond it they still do not.
TEST(CanPort, NodesWhoseRatesDifferWithinTheToleranceHeardNothing)
{
    struct Case {
        uint32_t sender, receiver;
        bool heard;
    };
    const Case cases[] = {
        {33333, 33300, true},   {33300, 33333, true},   {500000, 500000, true},
        {500000, 507500, true}, {507500, 500000, true}, {500000, 507700, false},
        {500000, 492000, false}, {125000, 250000, false}, {83333, 83300, true},
    };
    for (const Case& c : cases) {
        sim::Timeline timeline;
        sim::CanBus bus(timeline, "sw");
        busfix::ScriptedNode sender(bus, c.sender), receiver(bus, c.receiver);
        sender.send(busfix::frame(0x7E0, "02 3E 00"));
        timeline.run_until(100000);
        EXPECT_EQ(receiver.heard, c.heard ? 1u : 0u) << c.sender << " -> " << c.receiver;
        EXPECT_EQ(sim::can_rates_match(c.sender, c.receiver), c.heard);
    }

    // End to end in the model: the single-wire ISO 15765 device set to 33333
    // reads the answer of the ECU on the 33300 bus.
    busfix::Vehicle v;
    v.host(busfix::can_setup(0x80, 33333) + start(0x80) +
               filter(0x80, 0, "FF FF", "07 E8", "07 E0 30 00 00") + tx(0x80, "07 E0 02 3E 00"),
           0);
    Lines host = v.run(30);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_NE(host[0].find("| 07 E8 02 7E 00"), std::string::npos) << host[0];
}

TEST(CanPort, TwentyNineBitAndExtendedAddressingExchanges)
{
    busfix::Vehicle v;
    v.host(start(0x20) +
               filter(0x20, 0, "FF FF FF FF", "18 DA F1 10", "18 DA 10 F1 30 00 00", true) +
               filter(0x20, 1, "FF FF FF", "06 40 F1", "06 F1 40 30 00 00") +
               tx(0x20, "18 DA 10 F1 03 22 F1 90", JMSG_FLAG_29BIT) +
               tx(0x20, "06 F1 40 03 22 F1 90", JMSG_FLAG_EXT_ADDR),
           0);
    Lines host = v.run(20);
    // Both answers interleave on the bus by arbitration: the gateway's
    // frames (base identifier 636) win against the body's (640, 6F1).
    EXPECT_EQ(host, (Lines{
                        "12 10 2+128 | 18 DA F1 10 10 14 62 F1 90 56 58 4C",
                        "12 10 3+23 | 18 DA F1 10 21 53 49 4D 30 30 30 30",
                        "12 00 3+85 | 06 40 F1 10 14 62 F1 90 56 58",
                        "12 10 3+158 | 18 DA F1 10 22 30 30 30 30 30 30 31",
                        "12 00 4+34 | 06 40 F1 21 4C 53 49 4D 30 30",
                        "12 00 4+96 | 06 40 F1 22 30 30 30 30 30 30",
                        "12 00 4+158 | 06 40 F1 23 30 30 31 AA AA AA",
                    }));
    Lines f = v.take_frames();
    EXPECT_TRUE(has(f, "18DA10F1#300000"));
    EXPECT_TRUE(has(f, "6F1#40300000"));
}

}  // namespace

namespace {

// Each bus has its port and its ECU at 7E0/7E8, at the bus's default rate:
// the answer comes up with the bus's CAN code.
TEST(CanPort, EveryBusHasItsPortAndEcu)
{
    struct Case {
        uint8_t iso;
        const char* answer_head;
        uint32_t by_ms;
    };
    for (const Case& c : {Case{0x20, "12 00 ", 5}, Case{0x40, "32 00 ", 10}, Case{0x80, "72 00 ", 30}}) {
        busfix::Vehicle v;
        v.host(start(c.iso) + filter(c.iso, 0, "FF FF", "07 E8", "07 E0 30 00 00") + tx(c.iso, "07 E0 02 3E 00"), 0);
        Lines host = v.run(c.by_ms);
        ASSERT_EQ(host.size(), 1u) << std::hex << (int)c.iso;
        EXPECT_EQ(host[0].substr(0, 6), c.answer_head);
        EXPECT_NE(host[0].find("| 07 E8 02 7E 00"), std::string::npos) << host[0];
    }
}

}  // namespace
