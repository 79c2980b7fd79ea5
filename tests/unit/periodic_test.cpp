// The periodic operations against the simulated interface: the periodic
// device message of each channel, the 32-slot table, update and stop,
// suspend and resume, and the refusals.
#include "tests/unit/passthru_fixture.h"

#include "passthru/channels.h"
#include "passthru/periodic.h"

namespace {

using namespace fixture;

// Adds to the interface fixture a byte snapshot of the host's periodic table, taken before a call
// that must be refused and compared after it.
class Periodic : public OnInterface {
protected:
    // The table as it stands, to see that a refusal left it alone.
    Bytes table() const
    {
        // Copies the whole array, not just the used sizes of each slot, so a write into any slot
        // or past a slot's data shows up as a difference.
        const uint8_t* p = (const uint8_t*)jmsg_periodic_msg;
        return Bytes(p, p + sizeof jmsg_periodic_msg);
    }
};

// The application closed the device and the interface went on sending its
// tester-present on the vehicle's bus until some later connect.
TEST_F(Periodic, CloseLeftTheInterfacesPeriodicMessagesRunning)
{
    Connect(CAN);
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00});
    uint32_t id = 0;
    // Interval 100 is what the simulated interface records for the slot, so the checks after the
    // close can see it drop to 0.
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), STATUS_NOERROR);
    ASSERT_EQ(dev->channel(JMSG_DEVICE_CAN)->periodic[id].interval_ms, 100u);
    // The close must stop the CAN device on the interface and clear its running periodic slot;
    // without that the device keeps sending after the application has gone.
    ASSERT_EQ(ZorbClose(0), STATUS_NOERROR);
    EXPECT_FALSE(dev->channel(JMSG_DEVICE_CAN)->started);
    EXPECT_EQ(dev->channel(JMSG_DEVICE_CAN)->periodic[id].interval_ms, 0u);
}

TEST_F(Periodic, StartWritesThePeriodicMessageOfEachChannel)
{
    // The expected wire form follows the slot id, data size, device op and flags with the interval
    // in little-endian bytes 4 and 5: 2000 is 0x07D0, giving 0xD0 0x07; 1000 gives 0xE8 0x03; 3000
    // gives 0xB8 0x0B.
    struct Case {
        const char* name;
        uint32_t protocol, flags, channel;
        PASSTHRU_MSG msg;
        uint32_t interval;
        Bytes expected;   // wire form
    };
    // For the 11-bit case the two top identifier bytes are left out, so size is 5 (07 DF 02 01
    // 00). ISO 15765 inserts the length byte 0x02 after the identifier, and padding makes it 2 + 8
    // = 10 bytes, or 4 + 8 = 12 with a 29-bit identifier. The extended address 0x55 goes before
    // the length byte: 4 + 1 + 3 = 8.
    const Case cases[] = {
        {"11-bit CAN", CAN, 0, 5, message(CAN, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x00}), 2000,
         {0, 5, 0x13, 0x04, 0xD0, 0x07, 0, 0, 0x07, 0xDF, 0x02, 0x01, 0x00}},
        {"29-bit CAN", CAN, 0x80000000, 11, message(11, {0x18, 0xDB, 0x33, 0xF1, 0x3E}, CAN_29BIT_ID), 100,
         {0, 5, 0x33, 0x14, 100, 0, 0, 0, 0x18, 0xDB, 0x33, 0xF1, 0x3E}},
        {"single frame", ISO15765, 0, 6, message(ISO15765, {0, 0, 0x07, 0xDF, 0x3E, 0x00}), 1000,
         {0, 5, 0x23, 0x04, 0xE8, 0x03, 0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00}},
        {"single frame, padded", ISO15765, 0, 6,
         message(ISO15765, {0, 0, 0x07, 0xDF, 0x3E, 0x00}, ISO15765_FRAME_PAD), 1000,
         {0, 10, 0x23, 0x04, 0xE8, 0x03, 0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}},
        // Padded to the whole frame behind all four identifier bytes, not
        // behind two: its last two data bytes would be cut off.
        {"single frame, 29-bit, padded", ISO15765, 0, 6,
         message(ISO15765, {0x18, 0xDA, 0x10, 0xF1, 0x3E, 0x00}, CAN_29BIT_ID | ISO15765_FRAME_PAD), 1000,
         {0, 12, 0x23, 0x14, 0xE8, 0x03, 0, 0, 0x18, 0xDA, 0x10, 0xF1, 0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}},
        {"single frame, 29-bit, extended address", 0x9402, 0, 14,
         message(14, {0x18, 0xDA, 0x10, 0xF1, 0x55, 0x3E, 0x80}, CAN_29BIT_ID | ISO15765_ADDR_TYPE), 50,
         {0, 8, 0x83, 0x34, 50, 0, 0, 0, 0x18, 0xDA, 0x10, 0xF1, 0x55, 0x02, 0x3E, 0x80}},
        {"K-line", ISO14230, 0, 4, message(ISO14230, {0xC2, 0x33, 0xF1, 0x3E, 0x00}), 3000,
         {0, 5, 0x93, 0x04, 0xB8, 0x0B, 0, 0, 0xC2, 0x33, 0xF1, 0x3E, 0x00}},
    };
    // Attach gives each case a fresh interface and an empty table, so every start must get slot 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Attach();
        Connect(c.protocol, c.flags);
        PASSTHRU_MSG m = c.msg;
        // Starting from 99 shows the start really writes the slot number, since the expected slot
        // is 0.
        uint32_t id = 99;
        ASSERT_EQ(ZorbStartPeriodicMsg(c.channel, &m, &id, c.interval), STATUS_NOERROR);
        EXPECT_EQ(id, 0u);
        auto sent = host_messages();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(wire(sent[0]), c.expected);
        // The host table keeps the device message exactly as it went on the wire; update and stop
        // rely on that stored copy, including its device op.
        const uint8_t* slot = (const uint8_t*)&jmsg_periodic_msg[0];
        EXPECT_EQ(Bytes(slot, slot + c.expected.size()), c.expected);
        // ChannelDeviceCode maps the channel to the device whose slot 0 the interface is now
        // running at the case's interval.
        const sim::PeriodicSlot& running = dev->channel(ChannelDeviceCode(c.channel))->periodic[0];
        EXPECT_EQ(running.interval_ms, c.interval);
    }
}

TEST_F(Periodic, SlotsAreTakenLowestFirstUpTo32)
{
    Connect(CAN);
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    // Each start takes the lowest free slot, so ids come back as 0, 1, 2 and so on up to 31.
    for (uint32_t i = 0; i < PERIODIC_SLOTS; ++i) {
        uint32_t id = 99;
        ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), STATUS_NOERROR);
        EXPECT_EQ(id, i);
    }
    // Cleared so that the 33rd start can be checked to write nothing at all.
    fake::clear_written(kPort);
    uint32_t id = 99;
    // With all 32 slots taken the start is refused and the caller's id keeps 99.
    EXPECT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(last_error(), "PassThruStartPeriodic exceeded periodic message limit");
    EXPECT_EQ(id, 99u);
    EXPECT_TRUE(fake::written(kPort).empty());

    // A stop writes the slot id with size 0, the slot's own device op and a zero interval.
    ASSERT_EQ(ZorbStopPeriodicMsg(CAN, 3), STATUS_NOERROR);
    EXPECT_EQ(wire(host_messages().back()), Bytes({3, 0, 0x13, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(jmsg_periodic_msg[3].size, 0);
    EXPECT_EQ(jmsg_periodic_msg[3].dev_op, 0x13);   // a stopped slot keeps its device
    // The freed slot 3 is the lowest free one, so it is reused before any higher id.
    EXPECT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), STATUS_NOERROR);
    EXPECT_EQ(id, 3u);
    // A stopped slot is free: a second stop is refused.
    ASSERT_EQ(ZorbStopPeriodicMsg(CAN, 3), STATUS_NOERROR);
    // Once a slot is stopped it counts as free, so a second stop of the same id is refused rather
    // than written again.
    EXPECT_EQ(ZorbStopPeriodicMsg(CAN, 3), ERR_INVALID_MSG_ID);
}

// Stopped through another channel, a slot was marked free on the host while
// the interface kept sending it; an update through another channel took the
// slot over the same way.
TEST_F(Periodic, StopOrUpdateOfASlotNotInUseByTheChannelsDeviceIsRefusedAndSendsNothing)
{
    Connect(CAN);
    Connect(ISO15765);
    Connect(ISO9141);
    Connect(ISO14230);
    PASSTHRU_MSG can = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    PASSTHRU_MSG iso = message(ISO15765, {0, 0, 0x07, 0xDF, 0x3E, 0x00});
    PASSTHRU_MSG kline = message(ISO14230, {0xC2, 0x33, 0xF1, 0x3E});
    uint32_t id = 0;
    // The slot numbers follow from lowest-first allocation on an empty table.
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &can, &id, 100), STATUS_NOERROR);          // slot 0
    ASSERT_EQ(ZorbStartPeriodicMsg(ISO15765, &iso, &id, 100), STATUS_NOERROR);     // slot 1
    ASSERT_EQ(ZorbStartPeriodicMsg(ISO14230, &kline, &id, 2000), STATUS_NOERROR);  // slot 2
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &can, &id, 100), STATUS_NOERROR);          // slot 3
    // Slot 3 ends with size 0 but still carries the CAN device op; the stopped-slot case below
    // checks that the size, not the device op, decides whether the slot is in use.
    ASSERT_EQ(ZorbStopPeriodicMsg(CAN, 3), STATUS_NOERROR);   // free, keeps the CAN code
    fake::clear_written(kPort);
    // Taken after the setup writes, so each refusal below must leave this exact table and send
    // nothing.
    const Bytes before = table();

    struct Case {
        const char* what;
        uint32_t channel, slot;
        bool update;   // else stop
        const char* text;
    } const cases[] = {
        {"stop of the same bus's ISO 15765 message", CAN, 1, false,
         "PassThruStopPeriodicMsg message ID not in use on the channel"},
        {"stop of a CAN message from ISO 15765", ISO15765, 0, false,
         "PassThruStopPeriodicMsg message ID not in use on the channel"},
        {"stop of a K-line message from CAN", CAN, 2, false,
         "PassThruStopPeriodicMsg message ID not in use on the channel"},
        {"stop of a stopped slot", CAN, 3, false,
         "PassThruStopPeriodicMsg message ID not in use on the channel"},
        {"stop of a slot never handed out", CAN, 9, false,
         "PassThruStopPeriodicMsg message ID not in use on the channel"},
        {"update of a CAN message from ISO 15765", ISO15765, 0, true,
         "PassThruUpdatePeriodicMsg message ID in use on another channel"},
        {"update of a K-line message from CAN", CAN, 2, true,
         "PassThruUpdatePeriodicMsg message ID in use on another channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Update cases need a message matching the channel; ISO 15765 calls use the ISO 15765
        // message.
        PASSTHRU_MSG m = c.channel == CAN ? can : iso;
        const int32_t status = c.update ? ZorbUpdatePeriodicMsg(c.channel, &m, c.slot, 500)
                                        : ZorbStopPeriodicMsg(c.channel, c.slot);
        // A slot belongs to the device that started it. CAN and ISO 15765 on the same bus are
        // still different devices, so neither may stop or update the other's slot.
        EXPECT_EQ(status, ERR_INVALID_MSG_ID);
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(table(), before);
        EXPECT_TRUE(fake::written(kPort).empty());
    }
    // The interface still sends each message at its own interval.
    EXPECT_EQ(dev->channel(JMSG_DEVICE_CAN)->periodic[0].interval_ms, 100u);
    // The ISO 14230 message from slot 2 runs on the ISO 9141 device code, which is why the K-line
    // channels can reach each other's slots.
    EXPECT_EQ(dev->channel(JMSG_DEVICE_ISO15765)->periodic[1].interval_ms, 100u);
    EXPECT_EQ(dev->channel(JMSG_DEVICE_ISO9141)->periodic[2].interval_ms, 2000u);

    // The K-line channels share one device: either updates and stops the other's message.
    PASSTHRU_MSG k9141 = message(ISO9141, {0x68, 0x6A, 0xF1, 0x3E});
    // Allowed because both K-line channels map to the same device.
    EXPECT_EQ(ZorbUpdatePeriodicMsg(ISO9141, &k9141, 2, 1000), STATUS_NOERROR);
    EXPECT_EQ(ZorbStopPeriodicMsg(ISO9141, 2), STATUS_NOERROR);
}

TEST_F(Periodic, UpdateWritesAnySlotUpTo31)
{
    Connect(ISO15765);
    PASSTHRU_MSG m = message(ISO15765, {0, 0, 0x07, 0xE0, 0x3E, 0x80});
    // Update does not require a slot handed out by a start; any id from 0 to 31 is written
    // directly.
    EXPECT_EQ(ZorbUpdatePeriodicMsg(ISO15765, &m, 9, 500), STATUS_NOERROR);   // a free slot
    // Interval 500 is 0x01F4, giving 0xF4 0x01; the length byte 0x02 makes size 5.
    EXPECT_EQ(wire(host_messages().back()),
              Bytes({9, 5, 0x23, 0x04, 0xF4, 0x01, 0, 0, 0x07, 0xE0, 0x02, 0x3E, 0x80}));
    EXPECT_EQ(jmsg_periodic_msg[9].size, 5);
    EXPECT_EQ(dev->channel(0x20)->periodic[9].interval_ms, 500u);

    fake::clear_written(kPort);
    const Bytes before = table();
    // Id 40 is past the 32 slots and is refused before anything is stored or written.
    EXPECT_EQ(ZorbUpdatePeriodicMsg(ISO15765, &m, 40, 500), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(last_error(), "PassThruUpatePeriodicMsg exceeded periodic message limit");
    // Null message is checked before anything is written, leaving the table as it was.
    EXPECT_EQ(ZorbUpdatePeriodicMsg(ISO15765, nullptr, 1, 500), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "PassThruUpdatePeriodicMsg null pointer to message");
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(fake::written(kPort).empty());
}

TEST_F(Periodic, IdentifierTopBitsTravelInTheFirstIdentifierByte)
{
    Connect(CAN);
    // First identifier byte 0x80 with third byte 0x07, an 11-bit identifier.
    PASSTHRU_MSG m = message(CAN, {0x80, 0, 0x07, 0xDF, 0x01});
    uint32_t id = 0;
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), STATUS_NOERROR);
    // 0x80 | 0x07 = 0x87 in the first identifier byte sent.
    EXPECT_EQ(host_messages().back().data[0], 0x87);
    // The start writes the combined byte back into the caller's message.
    EXPECT_EQ(m.Data[2], 0x87);   // in the caller's message too

    // Not with a 29-bit identifier, and not on update.
    PASSTHRU_MSG wide = message(CAN, {0xC0, 0, 0x07, 0xDF, 0x01}, CAN_29BIT_ID);
    // With CAN_29BIT_ID all four identifier bytes are sent as given, so nothing is combined.
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &wide, &id, 100), STATUS_NOERROR);
    EXPECT_EQ(wide.Data[2], 0x07);
    PASSTHRU_MSG narrow = message(CAN, {0xC0, 0, 0x07, 0xDF, 0x01});
    // Update sends 0x07 unchanged and leaves the caller's 0xC0 top byte out.
    ASSERT_EQ(ZorbUpdatePeriodicMsg(CAN, &narrow, 0, 100), STATUS_NOERROR);
    EXPECT_EQ(narrow.Data[2], 0x07);
    EXPECT_EQ(host_messages().back().data[0], 0x07);
}

// On the K-line, bytes 0 and 2 are the format and source address: the
// combination rewrote the source address, on the wire and in the caller's
// message.
TEST_F(Periodic, KLineTopBitCombinationRewroteTheSourceAddress)
{
    Connect(ISO9141);
    PASSTHRU_MSG m = message(ISO9141, {0xC1, 0x33, 0x31, 0x3E});
    uint32_t id = 0;
    // Format byte 0xC1 and source address 0x31 must both reach the wire untouched, and the
    // caller's copy must keep 0x31.
    ASSERT_EQ(ZorbStartPeriodicMsg(ISO9141, &m, &id, 2000), STATUS_NOERROR);
    EXPECT_EQ(host_messages().back().data, Bytes({0xC1, 0x33, 0x31, 0x3E}));
    EXPECT_EQ(m.Data[2], 0x31);
}

// The start's trace read the caller's ID variable before the null test.
TEST_F(Periodic, StartTraceReadThroughANullMessageId)
{
    Connect(CAN);
    // The 'A' lines checked below are the call traces.
    ListenToDebug();
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    // A null id pointer is refused with the same error as a null message.
    EXPECT_EQ(ZorbStartPeriodicMsg(CAN, &m, nullptr, 250), ERR_NULL_PARAMETER);
    EXPECT_EQ(last_error(), "PassThruStartPeriodic null pointer to message or message ID");
    uint32_t id = 17;
    EXPECT_EQ(ZorbStartPeriodicMsg(CAN, nullptr, &id, 250), ERR_NULL_PARAMETER);
    // Channel 5 is CAN. The trace prints 0 for a null id pointer instead of reading it, and prints
    // 17 from a valid pointer even when the message is null.
    EXPECT_EQ(debug_texts('A'), std::vector<std::string>({"PassThruStartPeriodicMsg(5, pMsg, 0, 250)",
                                                          "PassThruStartPeriodicMsg(5, pMsg, 17, 250)"}));
}

// The stop stored its message at jmsg_periodic_msg[MsgID] for any ID.
TEST_F(Periodic, StopOfAnIdAbove31WroteOutsideTheTable)
{
    Connect(CAN);
    const Bytes before = table();
    // Ids just past the table, at a byte boundary and at the unsigned maximum are all refused as
    // invalid. That text differs from the not-in-use one, so the range check comes before any
    // table lookup.
    for (uint32_t id : {32u, 255u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ZorbStopPeriodicMsg(CAN, id), ERR_INVALID_MSG_ID);
        EXPECT_EQ(last_error(), "PassThruStopPeriodicMsg invalid message ID");
    }
    EXPECT_EQ(table(), before);
    EXPECT_TRUE(fake::written(kPort).empty());
}

// The interval went to the interface unchecked: 0 had it send back to back.
TEST_F(Periodic, IntervalOutside5To65535MsIsRefusedAndSendsNothing)
{
    Connect(CAN);
    struct Case {
        unsigned long interval;
        bool valid;
    };
    // Valid intervals run from 5 to 65535 ms, tested on both sides of each boundary.
    const Case cases[] = {
        {0, false},     {1, false},         {4, false},          {5, true},
        {65535, true},  {65536, false},     {0xFFFFFFFFul, false},
        // Wider than 32 bits where a long is: the low bits alone would pass.
        {sizeof(unsigned long) > 4 ? (unsigned long)(((uint64_t)1 << 32) | 100) : 0ul, false},
    };
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        unsigned long id = 99;
        fake::clear_written(kPort);
        const Bytes before = table();
        // These go through the PassThru front end with unsigned long arguments, so the whole width
        // of the interval reaches the check.
        const long start = PassThruStartPeriodicMsg(CAN, &m, &id, c.interval);
        const long update = PassThruUpdatePeriodicMsg(CAN, &m, 7, c.interval);
        if (c.valid) {
            EXPECT_EQ(start, STATUS_NOERROR);
            EXPECT_EQ(update, STATUS_NOERROR);
            EXPECT_EQ(dev->channel(JMSG_DEVICE_CAN)->periodic[7].interval_ms, c.interval);
            // Both slots are stopped so the next case starts from an empty table and the same ids.
            ASSERT_EQ(ZorbStopPeriodicMsg(CAN, (uint32_t)id), STATUS_NOERROR);
            ASSERT_EQ(ZorbStopPeriodicMsg(CAN, 7), STATUS_NOERROR);
        } else {
            EXPECT_EQ(start, ERR_INVALID_TIME_INTERVAL);
            EXPECT_EQ(update, ERR_INVALID_TIME_INTERVAL);
            // The start's error text is overwritten by the update called after it.
            EXPECT_EQ(last_error(), "PassThruUpdatePeriodicMsg invalid time interval");
            EXPECT_EQ(id, 99u);
            EXPECT_EQ(table(), before);
            EXPECT_TRUE(fake::written(kPort).empty());
        }
    }
}

// A periodic message is one device message of at most 12 data bytes; a
// longer one was written beyond it, a shorter CAN one became a huge size.
TEST_F(Periodic, MessageLongerThanOneDeviceMessageWasCutOrOverran)
{
    struct Case {
        uint32_t protocol;
        size_t size;
        uint32_t flags;
        bool valid;
    };
    // Limits per protocol: CAN takes its 4 identifier bytes and at most 12 in all. ISO 15765 takes
    // at most 11, since the added length byte makes 12. It needs 5 with an extended address, and
    // at 11 that is 4 + 1 + 6 + 1 = 12. K-line takes 1 to 12.
    const Case cases[] = {
        {CAN, 3, 0, false},         {CAN, 4, 0, true},          {CAN, 12, CAN_29BIT_ID, true},
        {CAN, 13, 0, false},        {ISO15765, 3, 0, false},    {ISO15765, 4, 0, true},
        {ISO15765, 11, 0, true},    {ISO15765, 12, 0, false},   {ISO15765, 4, ISO15765_ADDR_TYPE, false},
        {ISO15765, 11, ISO15765_ADDR_TYPE | CAN_29BIT_ID, true},
        {ISO9141, 0, 0, false},     {ISO9141, 1, 0, true},      {ISO9141, 12, 0, true},
        {ISO9141, 13, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocol << " size " << c.size << " flags " << c.flags);
        Attach();
        Connect(c.protocol);
        // Thirteen 0x11 bytes are built, then DataSize picks how many the call sees.
        PASSTHRU_MSG m = message(c.protocol, Bytes(13, 0x11), c.flags);
        m.DataSize = c.size;
        uint32_t id = 99;
        int32_t start = ZorbStartPeriodicMsg(c.protocol, &m, &id, 100);
        int32_t update = ZorbUpdatePeriodicMsg(c.protocol, &m, 5, 100);
        if (c.valid) {
            EXPECT_EQ(start, STATUS_NOERROR);
            EXPECT_EQ(update, STATUS_NOERROR);
            // The stored message must fit one device message.
            EXPECT_LE(jmsg_periodic_msg[0].size, JMSG_DATA_SIZE);
        } else {
            EXPECT_EQ(start, ERR_INVALID_MSG);
            EXPECT_EQ(update, ERR_INVALID_MSG);
            EXPECT_EQ(last_error(), "PassThruUpdatePeriodicMsg invalid message");
            EXPECT_EQ(id, 99u);
            // A refused message is not changed in the caller's buffer.
            EXPECT_EQ(m.Data[2], 0x11);
            // Neither the start's slot 0 nor the update's slot 5 was filled.
            EXPECT_EQ(jmsg_periodic_msg[0].size + jmsg_periodic_msg[5].size, 0);
            EXPECT_TRUE(fake::written(kPort).empty());
        }
    }
}

TEST_F(Periodic, SuspendAndResumeTheChannelsDevice)
{
    // ISO 15765 with the medium-speed flag is channel 12, run by device 0x40.
    Connect(ISO15765, 0x80000000);
    PASSTHRU_MSG m = message(12, {0, 0, 0x07, 0xDF, 0x3E});
    uint32_t id = 0;
    ASSERT_EQ(ZorbStartPeriodicMsg(12, &m, &id, 100), STATUS_NOERROR);
    fake::clear_written(kPort);
    const Bytes before = table();
    EXPECT_EQ(ZorbSuspendPeriodic(12), STATUS_NOERROR);
    EXPECT_TRUE(dev->channel(0x40)->suspended);
    EXPECT_EQ(ZorbResumePeriodic(12), STATUS_NOERROR);
    EXPECT_FALSE(dev->channel(0x40)->suspended);
    auto sent = host_messages();
    ASSERT_EQ(sent.size(), 2u);
    // Suspend and resume each send one data-less message to the channel's device, with 0x10 and
    // 0x20 in byte 3, and leave the host table as it was.
    EXPECT_EQ(wire(sent[0]), Bytes({0, 0, 0x43, 0x10, 0, 0, 0, 0}));
    EXPECT_EQ(wire(sent[1]), Bytes({0, 0, 0x43, 0x20, 0, 0, 0, 0}));
    EXPECT_EQ(table(), before);
}

TEST_F(Periodic, FailedWritesLeaveTheTable)
{
    Connect(CAN);
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    uint32_t id = 0;
    ASSERT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 100), STATUS_NOERROR);
    const Bytes before = table();
    // Every write after this point fails.
    fake::fail_write(kPort, {1, true});
    struct Case {
        int32_t (*call)(PASSTHRU_MSG*);
        const char* text;
    };
    const Case cases[] = {
        {[](PASSTHRU_MSG* p) { uint32_t i = 0; return ZorbStartPeriodicMsg(CAN, p, &i, 100); },
         "PassThruStartPeriodicMsg failed"},
        {[](PASSTHRU_MSG* p) { return ZorbUpdatePeriodicMsg(CAN, p, 0, 100); }, "PassThruUpdatePeriodicMsg failed"},
        {[](PASSTHRU_MSG*) { return ZorbStopPeriodicMsg(CAN, 0); }, "PassThruStopPeriodicMsg failed"},
        {[](PASSTHRU_MSG*) { return ZorbSuspendPeriodic(CAN); }, "PassThruSuspendPeriodic failed"},
        {[](PASSTHRU_MSG*) { return ZorbResumePeriodic(CAN); }, "PassThruResumePeriodic failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each operation reports the failure, and the table keeps slot 0 as if it were still
        // running, even for the stop, which would otherwise free it.
        EXPECT_EQ(c.call(&m), ERR_FAILED);
        EXPECT_EQ(last_error(), c.text);
        EXPECT_EQ(table(), before);
    }
}

TEST_F(Periodic, RefusalsBeforeAnythingIsWritten)
{
    PASSTHRU_MSG m = message(CAN, {0, 0, 0x07, 0xDF, 0x01});
    uint32_t id = 0;
    // Nothing was connected on CAN, so every call is refused before any check of the message or
    // interval.
    EXPECT_EQ(ZorbStartPeriodicMsg(CAN, &m, &id, 1), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruStartPeriodicMsg invalid ChannelID");
    EXPECT_EQ(ZorbUpdatePeriodicMsg(CAN, &m, 0, 1), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruUpdatePeriodicMsg invalid ChannelID");
    EXPECT_EQ(ZorbStopPeriodicMsg(CAN, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruStopPeriodicMsg invalid ChannelID");
    EXPECT_EQ(ZorbSuspendPeriodic(CAN), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruSuspendPeriodic invalid ChannelID");

    // A connected bit outside the channel table.
    ChannelStatus = 1u << 9;
    // The connected bit for channel 9 passes the status check, but 9 has no entry in the channel
    // table.
    EXPECT_EQ(ZorbStartPeriodicMsg(9, &m, &id, 1), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "PassThruStartPeriodic invalid channel ID");
    EXPECT_EQ(ZorbUpdatePeriodicMsg(9, &m, 0, 1), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "PassThruUpdatePeriodicMsg invalid channel ID");
    EXPECT_EQ(ZorbStopPeriodicMsg(9, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "PassThruStopPeriodic invalid channel ID");
    EXPECT_EQ(ZorbResumePeriodic(9), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(last_error(), "PassThruResumePeriodic invalid channel ID");
    EXPECT_EQ(jmsg_periodic_msg[0].size, 0);
    EXPECT_TRUE(fake::written(kPort).empty());

    // No interface.
    fake::reset();
    // Drops the open port so the next call has to look for the interface, and fake::reset has left
    // none.
    hCommPort = -1;
    UserSpecifiedCommPort = 7;
    fake::reg_add_subkey("Vexilor0");
    fake::reg_set_dword("Vexilor0", "SuppressPopups", 1);
    // ChannelStatus still marks 9 as connected, so getting "device not connected" here shows the
    // port is checked before the channel.
    EXPECT_EQ(ZorbStartPeriodicMsg(9, &m, &id, 1), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruStartPeriodic device not connected");
    EXPECT_EQ(ZorbUpdatePeriodicMsg(9, &m, 0, 1), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruUpdatePeriodic device not connected");
    EXPECT_EQ(ZorbStopPeriodicMsg(9, 0), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruStopPeriodic device not connected");
    EXPECT_EQ(ZorbSuspendPeriodic(9), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(last_error(), "PassThruSuspendPeriodic device not connected");
}

}  // namespace
