// The UDS server: every service's positive and negative answers byte-exact,
// as a conversation with one ECU (each row's request meets the state the
// rows before it left), then answers through the whole interface on the
// virtual clock: the 4095-byte answer, response pending, functional
// requests and the ECU faults.
#include "sim/uds_ecu.h"

#include <gtest/gtest.h>

#include "sim/crc32.h"
#include "tests/sim/bus_fixture.h"

using busfix::filter;
using busfix::start;
using busfix::tx;
using wire::hex;
using wire::to_hex;
using wire::operator+;
using Lines = std::vector<std::string>;

namespace {

// One row of a conversation: a request and the answer payload expected for it, both as hex text.
struct Step {
    const char* request;
    const char* answer;   // "" : no answer
};

// The 17 bytes of the VIN, the payload of the positive answer to 22 F1 90.
const char* const VIN = "56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31";

// Moves t_us forward 10 ms before each request, so the session timeout never expires within a
// conversation. t_us is passed by reference, so later converse and answer_now calls continue from
// the same clock. Answers are compared as hex text, so a mismatch prints readable bytes.
void converse(sim::UdsEcu& ecu, const std::vector<Step>& steps, uint64_t& t_us)
{
    for (const Step& s : steps) {
        t_us += 10000;
        EXPECT_EQ(to_hex(ecu.answer_now(hex(s.request), t_us)), to_hex(hex(s.answer))) << s.request;
    }
}

// Members are built in declaration order, so spec exists before ecu takes it. Since the ECU keeps
// spec, moving spec below ecu would hand the ECU an object that has not been built yet.
class UdsServices : public ::testing::Test {
protected:
    UdsServices() : ecu(timeline, faults, spec) {}
    sim::Timeline timeline;
    sim::EcuFaults faults;
    sim::UdsEcuSpec spec;   // kept by the ECU
    sim::UdsEcu ecu;
    uint64_t t = 0;
};

TEST_F(UdsServices, SessionsResetAndTesterPresent)
{
    // 10 82 is sub-function 02 with the suppress bit 0x80 set: the session changes with no answer,
    // and the next 22 F1 86 reads 02.
    converse(ecu, {
                      {"10 03", "50 03 00 32 01 F4"},
                      {"22 F1 86", "62 F1 86 03"},
                      {"10 04", "7F 10 12"},
                      {"10", "7F 10 13"},
                      {"10 03 00", "7F 10 13"},
                      {"10 82", ""},   // positive answer suppressed
                      {"22 F1 86", "62 F1 86 02"},
                      {"3E 00", "7E 00"},
                      {"3E 80", ""},
                      {"3E 01", "7F 3E 12"},
                      {"3E", "7F 3E 13"},
                      {"11 02", "7F 11 12"},
                      {"11 01", "51 01"},
                      {"22 F1 86", "62 F1 86 01"},   // a reset returns to the default session
                      {"11 03", "51 03"},
                      {"85 01", "7F 85 11"},
                  },
             t);
}

TEST_F(UdsServices, ReadDataByIdentifier)
{
    std::string vin_answer = std::string("62 F1 90 ") + VIN;
    // DF FC answers with 4095 bytes: the three header bytes plus 4092 data bytes. DF FD would need
    // more, so it is refused with 31. Asking for DF FC together with F1 86 would exceed 4095
    // bytes, so it gets 14 instead.
    converse(ecu, {
                      {"22 F1 90", vin_answer.c_str()},
                      {"22 D0 03", "62 D0 03 00 01 02"},
                      {"22 D0 01 F1 86", "62 D0 01 00 F1 86 01"},
                      {"22 12 34", "7F 22 31"},
                      {"22 F1 90 12 34", "7F 22 31"},
                      {"22 D0 00", "7F 22 31"},
                      {"22 DF FD", "7F 22 31"},   // beyond 4092 bytes
                      {"22 F1", "7F 22 13"},
                      {"22", "7F 22 13"},
                      {"22 DF FC F1 86", "7F 22 14"},   // 4095 + 3 bytes
                  },
             t);
    // Data byte i is i mod 256. The last of the 4092 data bytes has index 4091, so the final byte
    // is 4091 & 0xFF.
    std::vector<uint8_t> longest = ecu.answer_now(hex("22 DF FC"), t);
    ASSERT_EQ(longest.size(), 4095u);
    EXPECT_EQ(to_hex({longest.begin(), longest.begin() + 6}), "62 DF FC 00 01 02");
    EXPECT_EQ(longest.back(), (uint8_t)(4091 & 0xFF));
}

// Order matters: seeds are refused in the default session; a key needs a seed asked for first; a
// wrong key spends the seed; once unlocked the seed is 0; any session change locks again.
TEST_F(UdsServices, SecurityAccessWithTheDocumentedKey)
{
    // Key = seed XOR 5A5A5A5A: 11223344 -> 4B78691E.
    converse(ecu, {
                      {"27 01", "7F 27 7F"},   // not in the default session
                      {"2E 01 00 01 02 03 04", "7F 2E 33"},
                      {"10 03", "50 03 00 32 01 F4"},
                      {"27 02 4B 78 69 1E", "7F 27 24"},   // no seed asked for
                      {"27 01", "67 01 11 22 33 44"},
                      {"27 02 00 00 00 00", "7F 27 35"},
                      {"27 02 4B 78 69 1E", "7F 27 24"},   // a wrong key spends the seed
                      {"27 01", "67 01 11 22 33 44"},
                      {"27 02 4B 78 69 1E", "67 02"},
                      {"27 01", "67 01 00 00 00 00"},      // unlocked: seed 0
                      {"27 03", "7F 27 12"},
                      {"27 01 00", "7F 27 13"},
                      {"27 02 4B 78", "7F 27 13"},
                      {"2E 01 00 01 02 03 04", "6E 01 00"},
                      {"22 01 00", "62 01 00 01 02 03 04"},
                      {"2E 01 00 01", "7F 2E 13"},
                      {"2E F1 90 00", "7F 2E 31"},
                      {"2E 01", "7F 2E 13"},
                      {"10 01", "50 01 00 32 01 F4"},
                      {"2E 01 00 05 06 07 08", "7F 2E 33"},   // a session change locks again
                  },
             t);
}

TEST_F(UdsServices, EraseAndDownloadIntoMemory)
{
    // The 34 request reads as data format 00, address-and-length format 44 (4 address bytes, 4
    // size bytes), address 00010000 and size 00000010, which is 16 bytes. The answer 74 20 04 02
    // gives a 2-byte block length of 0x0402, which is 1026.
    converse(ecu, {
                      {"34 00 44 00 01 00 00 00 00 00 10", "7F 34 7F"},
                      {"10 03", "50 03 00 32 01 F4"},
                      {"31 01 FF 00", "7F 31 22"},
                      {"10 02", "50 02 00 32 01 F4"},
                      {"31 01 FF 00", "7F 31 33"},
                      {"34 00 44 00 01 00 00 00 00 00 10", "7F 34 33"},
                      {"27 01", "67 01 11 22 33 44"},
                      {"27 02 4B 78 69 1E", "67 02"},
                      {"31 03 FF 00", "7F 31 24"},   // no erase yet
                      {"31 01 FF 00", "7F 31 78"},   // slow: the final answer follows
                      {"31 03 FF 00", "71 03 FF 00 00"},
                      {"31 02 FF 00", "7F 31 12"},
                      {"31 04 FF 00", "7F 31 12"},
                      {"31 01 12 34", "7F 31 31"},
                      {"31 01 FF", "7F 31 13"},
                      {"36 01 00", "7F 36 24"},   // no download under way
                      {"37", "7F 37 24"},
                      {"34 00 44 00 00 00 00 00 00 00 10", "7F 34 31"},   // below the region
                      {"34 00 44 00 04 FF F8 00 00 00 10", "7F 34 31"},   // beyond its end
                      {"34 11 44 00 01 00 00 00 00 00 10", "7F 34 31"},   // compressed
                      {"34 00 45 00 01 00 00 00 00 00 10", "7F 34 31"},   // 5 address bytes
                      {"34 00 44 00 01 00 00 00 00 10", "7F 34 13"},
                      {"34 00 44 00 01 00 00 00 00 00 10", "74 20 04 02"},
                      {"34 00 44 00 01 00 00 00 00 00 10", "7F 34 22"},   // one at a time
                      {"36 02 AA", "7F 36 73"},
                      {"36 01 00 01 02 03 04 05 06 07", "76 01"},
                      {"36 01 00 01 02 03 04 05 06 07", "76 01"},   // repeated: acknowledged again
                      {"37", "7F 37 24"},                           // 8 of 16 bytes
                      {"36 02 08 09 0A 0B 0C 0D 0E 0F", "76 02"},
                      {"36 03 10", "7F 36 31"},                     // beyond the announced size
                      {"37 00", "7F 37 13"},
                      {"37", "77"},
                      {"31 01 02 02", "71 01 02 02 CE CE E2 88"},   // CRC-32 of 00 .. 0F
                  },
             t);
    // Two transfers of 8 bytes fill the announced 16; the final byte written was 0F.
    EXPECT_EQ(ecu.downloaded(), 16u);
    EXPECT_EQ(ecu.memory()[15], 0x0F);
}

TEST_F(UdsServices, TransferDataLongerThanTheAnnouncedBlockLengthIsRefused)
{
    // This download announces 00001000, which is 4096 bytes, so the announced size is not what
    // limits the blocks below.
    converse(ecu, {{"10 02", "50 02 00 32 01 F4"}, {"27 01", "67 01 11 22 33 44"}, {"27 02 4B 78 69 1E", "67 02"},
                   {"34 00 44 00 01 00 00 00 00 10 00", "74 20 04 02"}},
             t);
    // 0x402 bytes exactly match the block length of 1026. The next block uses counter 02 so it is
    // a new block rather than a repeat, and its one extra byte is the only thing wrong with it.
    std::vector<uint8_t> block(0x402, 0x11);
    block[0] = 0x36;
    block[1] = 0x01;
    EXPECT_EQ(to_hex(ecu.answer_now(block, t)), "76 01") << "1026 bytes: SID, counter, 1024 data";
    block.push_back(0x11);
    block[1] = 0x02;
    EXPECT_EQ(to_hex(ecu.answer_now(block, t)), "7F 36 13");
}

TEST_F(UdsServices, NonDefaultSessionEndsWhenTheTesterFallsSilent)
{
    converse(ecu, {{"10 03", "50 03 00 32 01 F4"}}, t);
    // At exactly S3 after the last request the extended session (03) still holds. That read
    // restarts the timer, so only at 2*S3+1 has more than S3 passed, and the ECU is back in the
    // default session (01).
    EXPECT_EQ(to_hex(ecu.answer_now(hex("22 F1 86"), t + sim::S3_SERVER_US)), "62 F1 86 03");
    EXPECT_EQ(to_hex(ecu.answer_now(hex("22 F1 86"), t + 2 * sim::S3_SERVER_US + 1)), "62 F1 86 01");
}

// ---------------------------------------------------------------------------
// Through the interface

std::vector<uint8_t> iso_channel()
{
    // Starts channel 0x20 with a filter that passes 7E8 to the host and answers first frames on
    // 7E0 with flow control 30 00 00: continue to send, no block limit, no separation time.
    return start(0x20) + filter(0x20, 0, "FF FF", "07 E8", "07 E0 30 00 00 00 00 00 00 00");
}

// The answer payloads the host received from 7E8, reassembled, with the
// millisecond each was complete.
struct Answer {
    // Payload bytes reassembled so far, trimmed to the length given in the first frame.
    std::vector<uint8_t> payload;
    // Millisecond of the last frame that added to the payload.
    uint32_t ms = 0;
    // Becomes false once any consecutive frame's sequence number differs from the expected one.
    bool sequence_ok = true;
};
// Takes only host lines starting "12 00 ". The millisecond follows that prefix, and the frame
// bytes follow '|', beginning with the two identifier bytes. Frames not from 7E8 and flow controls
// are skipped.
std::vector<Answer> answers(const Lines& host)
{
    std::vector<Answer> out;
    size_t expected = 0;
    uint8_t sn = 0;
    for (const std::string& l : host) {
        if (l.rfind("12 00 ", 0) != 0) continue;
        std::vector<uint8_t> d = hex(l.substr(l.find('|') + 1));
        if (d.size() < 3 || d[0] != 0x07 || d[1] != 0xE8) continue;
        // std::stoul reads the leading digits and stops at the first character that is not a
        // digit.
        uint32_t ms = (uint32_t)std::stoul(l.substr(6));
        const uint8_t pci = d[2];
        if ((pci & 0xF0) == 0x00) {
            out.push_back(Answer{{d.begin() + 3, d.begin() + 3 + (pci & 0x0F)}, ms, true});
        } else if ((pci & 0xF0) == 0x10) {
            // The first frame's length has 12 bits: for example 1F FF gives 0xFFF, which is 4095.
            // Its payload starts at d[4], so an 8-byte frame carries 6 bytes.
            expected = ((pci & 0x0F) << 8) | d[3];
            out.push_back(Answer{{d.begin() + 4, d.end()}, ms, true});
            sn = 1;
        } else if ((pci & 0xF0) == 0x20 && !out.empty()) {
            Answer& a = out.back();
            if ((pci & 0x0F) != sn) a.sequence_ok = false;
            // Sequence numbers start at 1 after a first frame and wrap from 0x0F to 0.
            sn = (uint8_t)((sn + 1) & 0x0F);
            a.payload.insert(a.payload.end(), d.begin() + 3, d.end());
            // Cuts the padding off the last frame. Frames that arrive after the length is reached
            // are appended and cut again, so the payload keeps its first bytes while ms still
            // moves forward.
            if (a.payload.size() >= expected) a.payload.resize(expected);
            a.ms = ms;
        }
    }
    return out;
}

// A single-frame request to 7E0.
std::vector<uint8_t> request(const std::string& payload)
{
    std::vector<uint8_t> p = hex(payload);
    // A single frame: the PCI byte is the payload length, which limits a request to 7 bytes.
    std::vector<uint8_t> f = {0x07, 0xE0, (uint8_t)p.size()};
    f.insert(f.end(), p.begin(), p.end());
    return wire::msg(0x23, JMSG_OBJ_TX_MSG, f, 0, 1000);
}

TEST(UdsThroughTheInterface, AnswerOf4095Bytes)
{
    busfix::Vehicle v;
    v.host(iso_channel() + request("22 DF FC"), 0);
    std::vector<Answer> a = answers(v.run(300));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].payload.size(), 4095u);
    EXPECT_TRUE(a[0].sequence_ok);
    EXPECT_EQ(to_hex({a[0].payload.begin(), a[0].payload.begin() + 5}), "62 DF FC 00 01");
    // Past the three header bytes, byte i holds i - 3 modulo 256.
    for (size_t i = 3; i < a[0].payload.size(); ++i) ASSERT_EQ(a[0].payload[i], (uint8_t)(i - 3)) << i;
    // A first frame and 585 consecutive frames (padded) back to back at 270 us each,
    // after the request (190 us), the delay (2 ms) and the flow control.
    const sim::CanBus& hs = v.dev.vehicle().bus(sim::BUS_HS);
    // Frame count is request + first frame + flow control + 585 consecutive frames: 4095 - 6 =
    // 4089 bytes at 7 per frame need 585. The last frame ends at 190 + 2000 + 270 + 270 + 585 *
    // 270 = 160680 us.
    EXPECT_EQ(hs.frames(), 1u + 1u + 1u + 585u);
    EXPECT_EQ(v.take_frames().back().substr(0, 8), "0.160680");
}

TEST(UdsThroughTheInterface, SlowRoutineAnswersResponsePendingFirst)
{
    busfix::Vehicle v;
    v.host(iso_channel() + request("10 02"), 0);
    v.host(request("27 01"), 10);
    v.host(request("27 02 4B 78 69 1E"), 20);
    v.host(request("31 01 FF 00"), 30);
    std::vector<Answer> a = answers(v.run(300));
    // Five answers come back: the session, the seed, the key, response pending at 32 ms (2 ms
    // after the 30 ms request), and the result 200 ms later.
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(to_hex(a[3].payload), "7F 31 78");
    EXPECT_EQ(a[3].ms, 32u);
    EXPECT_EQ(to_hex(a[4].payload), "71 01 FF 00 00");
    EXPECT_EQ(a[4].ms, 232u) << "after the routine's 200 ms";
}

TEST(UdsThroughTheInterface, FunctionalRequestsGetOnlyUsefulAnswers)
{
    busfix::Vehicle v;
    v.host(iso_channel() + busfix::tx(0x20, "07 DF 02 3E 00"), 0);
    v.host(busfix::tx(0x20, "07 DF 02 85 01"), 10);   // not supported: no answer to a functional request
    v.host(busfix::tx(0x20, "07 DF 02 10 04"), 20);   // nor "sub-function not supported"
    v.host(busfix::tx(0x20, "07 DF 01 10"), 30);      // a wrong length is answered
    // Only tester present and the wrong-length request are answered; the two refusals are not sent
    // for a functional request.
    std::vector<Answer> a = answers(v.run(100));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(to_hex(a[0].payload), "7E 00");
    EXPECT_EQ(to_hex(a[1].payload), "7F 10 13");
}

TEST(UdsThroughTheInterface, EachEcuFault)
{
    struct Case {
        sim::EcuFault fault;
        const char* what;
        size_t answers;
        uint32_t ms;        // when the answer was complete
        bool sequence_ok;
        size_t length;
    };
    // The VIN answer is 20 bytes: a first frame of 6 and two consecutive frames of 7. Losing the
    // second consecutive frame leaves 13 bytes. A normal answer is complete at 3 ms, and a late
    // one at 3 + 150 = 153 ms.
    const Case cases[] = {
        {{sim::EcuFaultKind::no_answer, 1, false, 0}, "no answer", 0, 0, true, 0},
        {{sim::EcuFaultKind::late, 1, false, 150}, "late by 150 ms", 1, 153, true, 20},
        {{sim::EcuFaultKind::drop_cf, 1, false, 2}, "second consecutive frame lost", 1, 3, true, 13},
        {{sim::EcuFaultKind::bad_sn, 1, false, 1}, "first consecutive frame out of sequence", 1, 3, false, 20},
        // Read naively, the repeated frame completes the answer one frame
        // early, its true tail never read.
        {{sim::EcuFaultKind::repeat_cf, 1, false, 1}, "first consecutive frame twice", 1, 3, false, 20},
        {{sim::EcuFaultKind::no_fc, 1, false, 0}, "no flow control (the request is single)", 1, 3, true, 20},
    };
    for (const Case& c : cases) {
        busfix::Vehicle v;
        v.dev.inject(c.fault);
        v.host(iso_channel() + request("22 F1 90"), 0);
        std::vector<Answer> a = answers(v.run(400));
        ASSERT_EQ(a.size(), c.answers) << c.what;
        if (c.answers == 0) continue;
        EXPECT_EQ(a[0].ms, c.ms) << c.what;
        EXPECT_EQ(a[0].sequence_ok, c.sequence_ok) << c.what;
        EXPECT_EQ(a[0].payload.size(), c.length) << c.what;
        // The fault hit once: the next request is answered properly.
        v.host(request("22 F1 90"), 500);
        std::vector<Answer> again = answers(v.run(600));
        ASSERT_EQ(again.size(), 1u) << c.what;
        EXPECT_EQ(again[0].payload.size(), 20u) << c.what;
        EXPECT_TRUE(again[0].sequence_ok) << c.what;
    }
}

TEST(UdsThroughTheInterface, RequestWithABrokenSequenceIsDropped)
{
    busfix::Vehicle v;
    // The first frame announces 9 bytes and carries 6. The next frame has PCI 22, sequence number
    // 2 where 1 is due, so the engine aborts the reception and never answers.
    v.host(iso_channel() + tx(0x20, "07 E0 10 09 22 F1 90 F1 86 F1") + tx(0x20, "07 E0 22 90 F1 86", 0x80) +
               wire::msg(0x23, JMSG_FLAG_RESUME),
           0);
    EXPECT_TRUE(answers(v.run(100)).empty());
    EXPECT_EQ(v.dev.vehicle().ecu("engine")->isotp().aborted_rx, 1u);
}

}  // namespace
