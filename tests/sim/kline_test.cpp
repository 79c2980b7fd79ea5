// The K-line: the interface's initialisations and message pieces against the
// built-in K-line ECU (five-baud address 33, key bytes 08 08, physical
// address 10; fast-init key bytes EF 8F), on the virtual clock. At 10400
// baud a byte takes 962 us.
#include "sim/kline_port.h"

#include <gtest/gtest.h>

#include "tests/sim/bus_fixture.h"

using busfix::start;
using wire::hex;
using wire::msg;
using wire::operator+;
using Lines = std::vector<std::string>;

namespace {

// ISO_SETUP with the connect defaults and the given initialisation request.
std::vector<uint8_t> kline_setup(uint8_t init_type, uint8_t address = 0x33)
{
    const uint16_t fields[] = {0, 20, 25, 50, 55, 5000, 5, 20, 0, 0, 5, 300, 0, 300, 0, 20, 0, 20, 25, 50, 300, 500, 25, 50};
    std::vector<uint8_t> r(56, 0);
    jmsg_put_le32(&r[0], 10400);
    r[4] = address;
    r[5] = init_type;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        r[6 + 2 * i] = (uint8_t)fields[i];
        r[7 + 2 * i] = (uint8_t)(fields[i] >> 8);
    }
    r[54] = 0;
    r[55] = 8;
    return msg(0x93, JMSG_OBJ_SETUP, r);
}

std::vector<uint8_t> kline_tx(const std::string& bytes, uint8_t flags = 0)
{
    return msg(0x93, (uint8_t)(JMSG_OBJ_TX_MSG | flags), hex(bytes), 0, 1000);
}

TEST(KLine, FiveBaudInitialisationThenIso9141Request)
{
    busfix::Vehicle v;
    v.host(start(0x90) + kline_setup(sim::INIT_FIVE_BAUD), 0);
    EXPECT_EQ(v.run(2150), Lines{"92 40 2139+186 | 08 08 33"});
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "2.000000 kline 5BAUD#33",       // 10 bits at 5 baud
                                   "2.082886 kline DATA#550808",    // after W1 60 ms, 10 ms apart
                                   "2.108848 kline DATA#F7",        // inverted key byte 2 after W4 25 ms
                                   "2.139810 kline DATA#CC",        // inverted address after 30 ms
                               }));
    EXPECT_EQ(v.dev.vehicle().kline_ecu(0).mode(), sim::KLineEcu::Mode::iso9141);

    // The interface adds the checksum and keeps P4min (5 ms) between bytes;
    // the answer comes after P2 (30 ms) and reaches the host P1max (20 ms)
    // after its last byte, checksum included.
    v.host(kline_tx("68 6A F1 01 00"), 2200);
    EXPECT_EQ(v.run(2400), Lines{"92 00 2270+90 | 48 6B 10 41 00 BE 1F A8 13 9C"});
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "2.230772 kline DATA#686AF10100C4",
                                   "2.270392 kline DATA#486B104100BE1FA8139C",
                               }));
}

TEST(KLine, FiveBaudInitialisationOfAnAbsentAddressReportsNothing)
{
    busfix::Vehicle v;
    v.host(start(0x90) + kline_setup(sim::INIT_FIVE_BAUD, 0x34), 0);
    EXPECT_EQ(v.run(5000), Lines{});
    EXPECT_EQ(v.dev.kline_port().init_state(), sim::KLinePort::Init::none);
    EXPECT_EQ(v.take_frames(), Lines{"2.000000 kline 5BAUD#34"});
}

TEST(KLine, FastInitialisationThenIso14230Requests)
{
    busfix::Vehicle v;
    v.host(start(0x90) + kline_setup(sim::INIT_FAST) + kline_tx("C1 33 F1 81"), 0);
    EXPECT_EQ(v.run(200), Lines{"92 00 111+125 | 83 F1 10 C1 EF 8F C3"});
    EXPECT_EQ(v.take_frames(), (Lines{
                                   "0.050000 kline WAKEUP#",          // TiniL low within TWUP 50 ms
                                   "0.074810 kline DATA#C133F18166",
                                   "0.111544 kline DATA#83F110C1EF8FC3",
                               }));
    EXPECT_EQ(v.dev.vehicle().kline_ecu(0).mode(), sim::KLineEcu::Mode::iso14230);

    v.host(kline_tx("C2 33 F1 01 00"), 300);
    Lines obd = v.run(500);
    EXPECT_EQ(obd.size(), 1u);
    EXPECT_NE(obd.at(0).find("| 86 F1 10 41 00 BE 1F A8 13 60"), std::string::npos);
    // 23 bytes: a piece of 12, then the rest.
    v.host(kline_tx("82 10 F1 1A 90"), 600);
    Lines vin = v.run(800);
    ASSERT_EQ(vin.size(), 2u);
    EXPECT_NE(vin[0].find("| 93 F1 10 5A 90 56 58 4C 53 49 4D 30"), std::string::npos);
    EXPECT_NE(vin[1].find("| 30 30 30 30 30 30 30 30 30 32 73"), std::string::npos);
    EXPECT_EQ(vin[0].substr(0, 9), vin[1].substr(0, 9)) << "both pieces bear the message's time";
}

TEST(KLine, WithoutTheWakeUpPatternTheEcuStaysAsleep)
{
    busfix::Vehicle v;
    v.host(start(0x90) + kline_setup(0) + kline_tx("C1 33 F1 81"), 0);
    EXPECT_EQ(v.run(500), Lines{});
}

TEST(KLine, HostMessageInPiecesIsSentWholeAndEchoed)
{
    busfix::Vehicle v;
    v.host(busfix::LOOPBACK_ON + start(0x90) + kline_setup(sim::INIT_NO_CHECKSUM) +
               kline_tx("01 02 03 04 05 06 07 08 09 0A 0B 0C", JMSG_FLAG_MORE) + kline_tx("0D"),
           0);
    Lines host = v.run(200);
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host[0].substr(0, 6), "92 05 ");
    EXPECT_NE(host[0].find("| 01 02 03 04 05 06 07 08 09 0A 0B 0C"), std::string::npos);
    EXPECT_NE(host[1].find("| 0D"), std::string::npos);
    EXPECT_EQ(v.take_frames(), Lines{"0.072506 kline DATA#0102030405060708090A0B0C0D"})
        << "13 bytes, no checksum, 5 ms between bytes";
}

}  // namespace
