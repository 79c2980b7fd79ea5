// PassThruConnect and PassThruDisconnect against the simulated interface:
// the channel each ProtocolID selects, the default setups, the start and stop
// commands on the wire, the clearing of the device's periodic slots, and the
// refusals with their texts and statuses.
#include "tests/unit/passthru_fixture.h"

#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/periodic.h"
#include "passthru/setup.h"
#include "passthru/write.h"

namespace {

using namespace fixture;

// Channels adds nothing to OnInterface, so each test uses that fixture's setup and helpers such as
// Attach, host_messages, wire and last_error.
class Channels : public OnInterface {};

// For each case the test fills the channel's receive queue and CAN setup with leftovers, connects,
// and checks that the connect returns the expected ID, sets only that channel's bit, stores the
// flags, clears the queue and starts the device with the expected start flags.
TEST_F(Channels, EachProtocolConnectsItsChannel)
{
    // protocol and flags go to ZorbConnect; channel is the expected ID; device is byte 2 of the
    // start command and the key of the simulated channel; flags_store is the global that must
    // receive flags; start_flags is byte 3 of the start command.
    struct Case {
        uint32_t protocol, flags;
        uint32_t channel;
        uint8_t device;
        uint32_t* flags_store;
        CAN_SETUP* setup;   // null on the K-line
        uint32_t baud;
        uint8_t start_flags;
    };
    // Different inputs can select one channel: CAN with Flags 0x80000000 and 0x8004 with no flags
    // both expect channel 11. Only the two rows with Flags 0x01000000 expect start flags 0x20.
    const Case cases[] = {
        {CAN, 0, 5, 0x10, &CANFlags, &CANSetup, 500000, 0},
        {ISO15765, 0, 6, 0x20, &ISO15765Flags, &CANSetup, 500000, 0},
        {CAN, 0x80000000, 11, 0x30, &MSCANFlags, &MSCANSetup, 125000, 0},
        {ISO15765, 0x80000000, 12, 0x40, &MSISO15765Flags, &MSCANSetup, 125000, 0},
        {0x8004, 0, 11, 0x30, &MSCANFlags, &MSCANSetup, 125000, 0},
        {0x8005, 0, 12, 0x40, &MSISO15765Flags, &MSCANSetup, 125000, 0},
        {0x9000, 0x80000000, 5, 0x10, &CANFlags, &CANSetup, 500000, 0},   // bit 31 only with 5 and 6
        {0x9400, 0x01000000, 6, 0x20, &ISO15765Flags, &CANSetup, 500000, 0x20},
        {0x9001, 0, 11, 0x30, &MSCANFlags, &MSCANSetup, 125000, 0},
        {0x9401, 0, 12, 0x40, &MSISO15765Flags, &MSCANSetup, 125000, 0},
        {0x9002, 0, 13, 0x70, &SWCANFlags, &SWCANSetup, 33300, 0},
        {0x9402, 0, 14, 0x80, &SWISO15765Flags, &SWCANSetup, 33300, 0},
        {ISO9141, 0, 3, 0x90, &ISO9141Flags, nullptr, 10400, 0},
        {ISO14230, 0x01000000, 4, 0x90, &ISO9141Flags, nullptr, 10400, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ProtocolID " << std::hex << c.protocol << " Flags " << c.flags);
        // Attach runs before each case because the check below expects ChannelStatus to hold this
        // case's bit alone.
        Attach();
        RX_QUEUE q;
        // Nonzero count, head, tail and overflow are leftovers the connect must reset.
        ASSERT_TRUE(ChannelQueue(c.channel, &q));
        *q.count = 5;
        *q.head = 9;
        *q.tail = 4;
        *q.overflow = 1;
        // Values differing from every default let the checks below tell a reset (ISO 15765
        // channels: 0 and 0xFF) from a kept value (plain CAN: 8 and 3).
        if (c.setup) {
            c.setup->iso15765_block_size = 8;
            c.setup->iso15765_bs_tx_override = 3;
        }

        // 99 is not a valid result, so a connect that never wrote the ID fails the next check.
        uint32_t id = 99;
        ASSERT_EQ(ZorbConnect(c.protocol, c.flags, &id), STATUS_NOERROR);
        EXPECT_EQ(id, c.channel);
        EXPECT_EQ(ChannelStatus, 1u << c.channel);
        EXPECT_EQ(*c.flags_store, c.flags);
        // The three fields are checked together through their sum, which should be 0.
        EXPECT_EQ(*q.count + *q.head + *q.tail, 0u);
        EXPECT_EQ(*q.overflow, 0u);   // no loss of an earlier channel pending
        EXPECT_TRUE(dev->channel_started(c.device));
        EXPECT_EQ(dev->channel(c.device)->start_flags, c.start_flags);

        auto sent = host_messages();
        ASSERT_FALSE(sent.empty());
        // The start command is the last host message. Its eight bytes carry the device at index 2
        // and the start flags at index 3.
        const sim::Message& start = sent.back();
        EXPECT_EQ(wire(start), Bytes({0, 0, c.device, c.start_flags, 0, 0, 0, 0}));
        if (c.setup) {
            EXPECT_EQ(sent.size(), 1u);   // a CAN setup is only stored
            EXPECT_EQ(c.setup->baud_rate, c.baud);
            EXPECT_EQ(c.setup->bit_sample_point_percent, 75);
            EXPECT_EQ(c.setup->sync_jump_width_percent, 10);
            EXPECT_EQ(c.setup->interframe_delay, 0);
            // ChannelIsIso15765 decides which of the two outcomes the setup fields must show.
            bool iso = ChannelIsIso15765(c.channel);
            EXPECT_EQ(c.setup->iso15765_block_size, iso ? 0 : 8);
            EXPECT_EQ(c.setup->iso15765_bs_tx_override, iso ? 0xFF : 3);
            EXPECT_EQ(c.setup->iso15765_stmin_tx_override, iso ? 0xFF : 0);
            EXPECT_EQ(c.setup->iso15765_wft_max, iso ? 0xFF : 0);
        } else {
            ASSERT_EQ(sent.size(), 2u);   // the K-line setup goes out first
            uint8_t packed[ISO_SETUP_SIZE];
            // The setup is packed here so it can be compared with the bytes sent and with what the
            // simulated device 0x90 stored.
            PackIsoSetup(&ISO9141Setup, packed);
            EXPECT_EQ(sent[0].dev_op, 0x93);
            EXPECT_EQ(sent[0].flags_type, 0x07);
            EXPECT_EQ(sent[0].data, Bytes(packed, packed + ISO_SETUP_SIZE));
            EXPECT_EQ(dev->channel(0x90)->setup, sent[0].data);
        }
    }
}

// p5_min and p5_max are preset to 77 and 88. They survive the connect, while the other timings
// come back as the listed defaults.
TEST_F(Channels, KLineDefaultsFollowTheConnectFlags)
{
    ISO9141Setup.p5_min = 77;
    ISO9141Setup.p5_max = 88;
    uint32_t id = 0;
    // ISO9141_NO_CHECKSUM must give ISO9141NoChecksum 1 and init_type 0x80.
    ASSERT_EQ(ZorbConnect(ISO9141, ISO9141_NO_CHECKSUM, &id), STATUS_NOERROR);
    EXPECT_EQ(ISO9141NoChecksum, 1u);
    EXPECT_EQ(ISO9141Setup.init_type, 0x80);
    const ISO_SETUP& s = ISO9141Setup;
    EXPECT_EQ(s.baud_rate, 10400u);
    EXPECT_EQ(s.init_address, 0x33);
    EXPECT_EQ(std::vector<int>({s.p1_min, s.p1_max, s.p2_min, s.p2_max, s.p3_min, s.p3_max, s.p4_min,
                                s.p4_max, s.p5_min, s.p5_max}),
              std::vector<int>({0, 20, 25, 50, 55, 5000, 5, 20, 77, 88}));
    EXPECT_EQ(std::vector<int>({s.w0_min, s.w0_max, s.w1_min, s.w1_max, s.w2_min, s.w2_max, s.w3_min,
                                s.w3_max, s.w4_min, s.w4_max, s.w5_min, s.w5_max}),
              std::vector<int>({5, 300, 0, 300, 0, 20, 0, 20, 25, 50, 300, 500}));
    EXPECT_EQ(std::vector<int>({s.tini_l, s.twup, s.parity, s.data_bits}),
              std::vector<int>({25, 50, 0, 8}));

    // The other K-line channel shares the setup: its connect sets both back.
    ASSERT_EQ(ZorbConnect(ISO14230, 0x20000000, &id), STATUS_NOERROR);
    // The ISO 14230 connect with Flags 0x20000000 sets the shared fields to 0 and 0x40, and both
    // K-line bits end up set.
    EXPECT_EQ(ISO9141NoChecksum, 0u);
    EXPECT_EQ(ISO9141Setup.init_type, 0x40);
    EXPECT_EQ(ChannelStatus, (1u << 3) | (1u << 4));
}

// Each refusal leaves the ID at 0, sets no channel bit, writes nothing to the port and leaves its
// text in LastError. The text of an unknown ID gives the ID in decimal: 0x9003 is 36867.
TEST_F(Channels, ConnectRefusals)
{
    struct Case {
        uint32_t protocol, flags;
        uint8_t revision;
        int32_t status;
        const char* text;
    };
    const Case cases[] = {
        {J1850VPW, 0, 2, ERR_NOT_SUPPORTED, "PassThruConnect protocol not supported"},
        {SCI_B_TRANS, 0, 2, ERR_NOT_SUPPORTED, "PassThruConnect protocol not supported"},
        {15, 0, 2, ERR_INVALID_PROTOCOL_ID, "PassThruConnect invalid protocol ID (15)"},
        {0, 0, 2, ERR_INVALID_PROTOCOL_ID, "PassThruConnect invalid protocol ID (0)"},
        {0x9003, 0, 2, ERR_INVALID_PROTOCOL_ID, "PassThruConnect invalid protocol ID (36867)"},
        {ISO9141, 0, 0, ERR_NOT_SUPPORTED, "PassThruConnect protocol not supported"},
        {ISO14230, 0, 0, ERR_NOT_SUPPORTED, "PassThruConnect protocol not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sim::Options o;
        // The interface's revision comes from the simulator's options, and PcbRevision must pick
        // it up on Attach. The K-line rows are refused only because their revision is 0.
        o.revision = c.revision;
        Attach(o);
        ASSERT_EQ(PcbRevision, c.revision);
        uint32_t id = 99;
        EXPECT_EQ(ZorbConnect(c.protocol, c.flags, &id), c.status);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(ChannelStatus, 0u);
        EXPECT_TRUE(fake::written(kPort).empty());
    }

    Attach();
    // A null channel-ID pointer is refused with its own status and text.
    EXPECT_EQ(ZorbConnect(CAN, 0, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "PassThruConnect null pointer to channel ID");
}

// ISO15765 takes channel 6, which 0x9400 also selects. The second connect must fail without
// touching its ID, the stored flags or the port.
TEST_F(Channels, ChannelInUseThroughAnyProtocolIdThatSelectsIt)
{
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(ISO15765, 0x1234, &id), STATUS_NOERROR);
    fake::clear_written(kPort);
    uint32_t again = 77;
    EXPECT_EQ(ZorbConnect(0x9400, 0, &again), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(last_error(), "PassThruConnect channel 6 in use");
    EXPECT_EQ(again, 77u);
    EXPECT_EQ(ISO15765Flags, 0x1234u);
    EXPECT_TRUE(fake::written(kPort).empty());
}

TEST_F(Channels, ConnectWithoutInterfaceGivesItsOwnTextNone)
{
    // With no port open (hCommPort -1), port 7 named by the user and the registry value
    // SuppressPopups set to 1, the connect fails without writing LastError, while the disconnect
    // writes its own text.
    fake::reset();
    hCommPort = -1;
    UserSpecifiedCommPort = 7;
    fake::reg_add_subkey("Vexilor0");
    fake::reg_set_dword("Vexilor0", "SuppressPopups", 1);
    strcpy(LastError, "No Error");
    uint32_t id = 99;
    EXPECT_EQ(ZorbConnect(CAN, 0, &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(last_error(), "No Error");
    EXPECT_EQ(ZorbDisconnect(CAN), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruDisconnect device not connected");
}

TEST_F(Channels, FailedStartLeavesTheChannelUnconnectedAndUndoesNothing)
{
    // These preset values show that the defaults are applied before the start command. The failed
    // start leaves baud 500000, buffer count 0 and flags 0x55 in place rather than restoring them.
    CANSetup.baud_rate = 250000;
    CANBufferCount = 3;
    // The first write to the port fails, which makes the start command fail.
    fake::fail_write(kPort, {1, true});
    uint32_t id = 99;
    EXPECT_EQ(ZorbConnect(CAN, 0x55, &id), ERR_FAILED);
    EXPECT_EQ(last_error(), "PassThruConnect: JmsgSendCmd returned 7");
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(ChannelStatus, 0u);
    EXPECT_EQ(CANSetup.baud_rate, 500000u);
    EXPECT_EQ(CANBufferCount, 0u);
    EXPECT_EQ(CANFlags, 0x55u);
}

TEST_F(Channels, FailedKLineSetupStillConnects)
{
    // ListenToDebug collects the debug texts so the error text of the failed setup can be found
    // among the 'E' entries.
    ListenToDebug();
    // The setup's write fails and so does the reopen; the start finds the
    // port again.
    fake::fail_write(kPort, {1, false});
    fake::fail_open(kPort, {1, false});
    uint32_t id = 0;
    EXPECT_EQ(ZorbConnect(ISO9141, 0, &id), STATUS_NOERROR);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(ChannelStatus, 1u << 3);
    auto errors = debug_texts('E');
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Cannot set ISO9141 parameters"), errors.end());
    // No setup reached the simulated device, yet its channel started.
    EXPECT_TRUE(dev->channel(0x90)->setup.empty());
    EXPECT_TRUE(dev->channel_started(0x90));
}

// A channel that ended without a disconnect leaves its periodic slots behind:
// the next connect of the device stops every slot with its code, in use or not.
TEST_F(Channels, ConnectStopsEveryPeriodicSlotOfTheDevice)
{
    // Slots 2 and 5 carry code 0x13 and slot 7 carries 0x23. Slot 5 has size 0 and is stopped
    // anyway. Slot 7, with the other code, is left alone and keeps its size 5.
    jmsg_periodic_msg[2] = {2, 5, 0x13, 0x04, {0xE8, 0x03, 0, 0}, {0x07, 0xDF, 1, 2, 3}};
    jmsg_periodic_msg[5] = {5, 0, 0x13, 0x04, {}, {}};           // stopped earlier
    jmsg_periodic_msg[7] = {7, 5, 0x23, 0x04, {0x64, 0, 0, 0}, {0x07, 0xE0, 2, 3, 4}};
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(CAN, 0, &id), STATUS_NOERROR);
    auto sent = host_messages();
    ASSERT_EQ(sent.size(), 3u);
    // The two stop commands follow the first host message, in slot order.
    EXPECT_EQ(wire(sent[1]), Bytes({2, 0, 0x13, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(wire(sent[2]), Bytes({5, 0, 0x13, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(jmsg_periodic_msg[2].size, 0);
    EXPECT_EQ(jmsg_periodic_msg[7].size, 5);
}

TEST_F(Channels, DisconnectStopsTheDevicesPeriodicMessagesAndTheChannel)
{
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(ISO15765, 0, &id), STATUS_NOERROR);
    ASSERT_EQ(ZorbConnect(CAN, 0, &id), STATUS_NOERROR);
    PASSTHRU_MSG m = {};
    m.ProtocolID = ISO15765;
    m.DataSize = 6;
    const uint8_t frame[] = {0, 0, 0x07, 0xDF, 0x3E, 0x00};
    memcpy(m.Data, frame, sizeof frame);
    // a and b are periodic slots on ISO15765 and c is one on CAN. a is stopped beforehand, so the
    // disconnect must stop b alone.
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(ZorbStartPeriodicMsg(ISO15765, &m, &a, 2000), STATUS_NOERROR);
    ASSERT_EQ(ZorbStartPeriodicMsg(ISO15765, &m, &b, 1000), STATUS_NOERROR);
    m.ProtocolID = CAN;
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &m, &c, 100), STATUS_NOERROR);
    ASSERT_EQ(ZorbStopPeriodicMsg(ISO15765, a), STATUS_NOERROR);
    fake::clear_written(kPort);

    uint32_t before = fake::now();
    EXPECT_EQ(ZorbDisconnect(ISO15765), STATUS_NOERROR);
    auto sent = host_messages();
    ASSERT_EQ(sent.size(), 3u);
    // b is the slot index: the stop command's first byte and the index into jmsg_periodic_msg.
    EXPECT_EQ(wire(sent[0]), Bytes({(uint8_t)b, 0, 0x23, 0x04, 0, 0, 0, 0}));   // only the slot in use
    EXPECT_EQ(wire(sent[1]), Bytes({0, 0, 0x21, 0x00, 0, 0, 0, 0}));
    // The wait behind the stop ends on the answer to a version request, not
    // after the 50 ms the interface may take.
    EXPECT_EQ(wire(sent[2]), Bytes({0, 0, 0xF2, 0x0D, 0, 0, 0, 0}));
    // The virtual clock shows that the disconnect returned within 50 ms.
    EXPECT_LT(fake::now() - before, 50u);
    EXPECT_EQ(jmsg_periodic_msg[b].size, 0);
    EXPECT_NE(jmsg_periodic_msg[c].size, 0);   // the CAN channel's stays
    EXPECT_EQ(ChannelStatus, 1u << 5);
    EXPECT_FALSE(dev->channel_started(0x20));
    // The simulated device's slot b no longer has an interval.
    EXPECT_EQ(dev->channel(0x20)->periodic[b].interval_ms, 0u);

    // After the disconnect the channel's bit is clear, so a second disconnect is refused with a
    // text naming channel 6.
    EXPECT_EQ(ZorbDisconnect(ISO15765), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruDisconnect invalid ChannelID (6)");
}

TEST_F(Channels, DisconnectOfOneKLineChannelLeavesTheOthersBit)
{
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(ISO9141, 0, &id), STATUS_NOERROR);
    ASSERT_EQ(ZorbConnect(ISO14230, 0, &id), STATUS_NOERROR);
    EXPECT_EQ(ZorbDisconnect(ISO9141), STATUS_NOERROR);
    EXPECT_EQ(ChannelStatus, 1u << 4);
    // The device is stopped even though the ISO14230 channel's bit stays set.
    EXPECT_FALSE(dev->channel_started(0x90));   // the shared device stops
}

TEST_F(Channels, FailedStopCommandStillClearsTheBit)
{
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(0x9002, 0, &id), STATUS_NOERROR);
    fake::fail_write(kPort, {1, true});
    // Channel 13 is the one that 0x9002 selected in the first test. The stop write fails, so the
    // status is ERR_FAILED, yet the bit is cleared.
    EXPECT_EQ(ZorbDisconnect(13), ERR_FAILED);
    EXPECT_EQ(last_error(), "PassThruDisconnect: JmsgSendCmd returned 7");
    EXPECT_EQ(ChannelStatus, 0u);
}

TEST_F(Channels, ConnectedBitOutsideTheChannelTableIsAnInvalidChannel)
{
    // Bit 7 is set by hand, and channel 7 has no entry in the table.
    ChannelStatus = 1u << 7;
    EXPECT_EQ(ZorbDisconnect(7), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "PassThruDisconnect invalid channel ID");
    EXPECT_TRUE(fake::written(kPort).empty());
}

// A channel ID of 32 or more has no bit in the mask; shifting by it is
// undefined and on x86 tests bit ID mod 32 instead, so channel 37 passed for
// the connected channel 5.
TEST_F(Channels, ChannelIdOf32OrMoreShiftedIntoAnotherChannelsBit)
{
    // With every bit set, an ID whose bit test wrapped would find its bit set and pass. Refusing
    // each ID therefore shows that the check happens before any shift.
    ChannelStatus = 0xFFFFFFFF;
    PASSTHRU_MSG m = {};
    m.DataSize = 4;
    uint32_t n = 1, msg_id = 0;
    // 0x80000005 has low bits 5, and 37 mod 32 is also 5.
    for (uint32_t channel : {32u, 37u, 38u, 0x80000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(ZorbDisconnect(channel), ERR_DEVICE_NOT_CONNECTED);
        // The expected text converts the ID to long. Where long is 32 bits, 0xFFFFFFFF prints as
        // -1.
        EXPECT_EQ(last_error(), "PassThruDisconnect invalid ChannelID (" +
                                    std::to_string((long)channel) + ")");
        EXPECT_EQ(ZorbWriteMsgs(channel, &m, &n, 0), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(last_error(), "PassThruWriteMsgs invalid ChannelID");
        // n stays 1 because the refused write reports nothing about messages written.
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(ZorbStartPeriodicMsg(channel, &m, &msg_id, 100), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(ZorbUpdatePeriodicMsg(channel, &m, 0, 100), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(ZorbStopPeriodicMsg(channel, 0), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(ZorbSuspendPeriodic(channel), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(ZorbResumePeriodic(channel), ERR_DEVICE_NOT_CONNECTED);
        // LastError holds the text of the loop's last call, the resume.
        EXPECT_EQ(last_error(), "PassThruResumePeriodic invalid ChannelID");
    }
    // No refusal changed the mask or wrote to the port.
    EXPECT_EQ(ChannelStatus, 0xFFFFFFFFu);
    EXPECT_TRUE(fake::written(kPort).empty());
}

}  // namespace

namespace {

// Where an unsigned long is 64 bits, an ID or protocol with high bits named
// the channel or protocol of its low bits: channel 0x1_0000_0005 was CAN.
TEST_F(Channels, WideIdsAreRefusedNotCut)
{
    // A 32-bit unsigned long cannot carry bit 32, so the case cannot arise there.
    if (sizeof(unsigned long) <= 4)
        GTEST_SKIP() << "an unsigned long holds 32 bits here";
    uint32_t can = 0;
    ASSERT_EQ(ZorbConnect(CAN, 0, &can), STATUS_NOERROR);
    const unsigned long high = (unsigned long)((uint64_t)1 << 32);
    fake::clear_written(kPort);
    unsigned long id = 0, count = 1;
    PASSTHRU_MSG m = {};
    struct Case {
        const char* call;
        long status;
        long expected;
    };
    // Each call runs while the array is initialised, in the order listed. Each must be refused
    // outright instead of acting on the value's low 32 bits. For the stop and ioctl rows, the wide
    // value is the message, filter or ioctl ID.
    const Case cases[] = {
        {"connect", PassThruConnect(high | ISO15765, 0, &id), ERR_INVALID_PROTOCOL_ID},
        {"disconnect", PassThruDisconnect(high | can), ERR_INVALID_CHANNEL_ID},
        {"write", PassThruWriteMsgs(high | can, &m, &count, 0), ERR_INVALID_CHANNEL_ID},
        {"read", PassThruReadMsgs(high | can, &m, &count, 0), ERR_INVALID_CHANNEL_ID},
        {"start periodic", PassThruStartPeriodicMsg(high | can, &m, &id, 100), ERR_INVALID_CHANNEL_ID},
        {"stop periodic", PassThruStopPeriodicMsg(can, high), ERR_INVALID_MSG_ID},
        {"start filter", PassThruStartMsgFilter(high | can, PASS_FILTER, &m, &m, nullptr, &id),
         ERR_INVALID_CHANNEL_ID},
        {"stop filter", PassThruStopMsgFilter(can, high), ERR_INVALID_FILTER_ID},
        {"ioctl channel", PassThruIoctl(high | can, CLEAR_RX_BUFFER, nullptr, nullptr), ERR_INVALID_CHANNEL_ID},
        {"ioctl id", PassThruIoctl(can, high | CLEAR_RX_BUFFER, nullptr, nullptr), ERR_INVALID_IOCTL_ID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.call;
    // Nothing reached the interface. The CAN channel is still connected, and ISO 15765 did not
    // connect through the wide protocol ID.
    EXPECT_TRUE(host_messages().empty());
    EXPECT_TRUE(ChannelConnected(can));
    EXPECT_FALSE(ChannelConnected(CHANNEL_ISO15765));
}

}  // namespace

namespace {

// The cable was pulled and plugged in again: the next call found the
// interface again, a fresh one that never had the channel started, and a
// write returned 0 for a frame that never reached the bus. Calls on the
// channel now say why they fail until the application connects again.
TEST_F(Channels, ChannelOfAnInterfaceFoundAgainIsLostUntilConnectedAgain)
{
    uint32_t can = 0;
    ASSERT_EQ(ZorbConnect(CAN, 0, &can), STATUS_NOERROR);
    PASSTHRU_MSG m = message(CAN, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x02});
    uint32_t count = 1;
    // The interface disappears; the write fails, and a fresh interface is attached on the same
    // port.
    fake::remove_port(kPort);
    EXPECT_NE(ZorbWriteMsgs(can, &m, &count, 0), STATUS_NOERROR);
    sim::Device& fresh = fake::attach_interface(kPort);

    PASSTHRU_MSG in[1] = {};
    uint32_t id = 0;
    struct Case {
        const char* call;
        int32_t status;
    };
    // count is set back to 1 because the failed write above may have changed it. Each case's call
    // runs in order while the array is built.
    count = 1;
    const Case cases[] = {
        {"PassThruWriteMsgs", ZorbWriteMsgs(can, &m, &count, 0)},
        {"PassThruReadMsgs", ZorbReadMsgs(can, in, &count, 0)},
        {"PassThruStartPeriodicMsg", ZorbStartPeriodicMsg(can, &m, &id, 100)},
        {"PassThruIoctl", ZorbIoctl(can, CLEAR_RX_BUFFER, nullptr, nullptr)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, ERR_DEVICE_NOT_CONNECTED) << c.call;
    }
    // The text in LastError comes from the last call, the ioctl, and names channel 5 as lost.
    EXPECT_STREQ(LastError, "PassThruIoctl channel 5 lost: interface restarted; connect again");
    // No call reached the fresh interface.
    EXPECT_TRUE(fresh.transmitted().empty());

    uint32_t again = 0;
    // Connecting again clears the lost mark on the returned channel, and writes succeed again.
    ASSERT_EQ(ZorbConnect(CAN, 0, &again), STATUS_NOERROR);
    EXPECT_FALSE(ChannelLost(again));
    count = 1;
    EXPECT_EQ(ZorbWriteMsgs(again, &m, &count, 0), STATUS_NOERROR);
}

}  // namespace
