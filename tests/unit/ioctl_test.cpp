// The controls of PassThruIoctl beside configuration and buffer clearing,
// against a simulated interface on the virtual clock: the requests on the
// wire, the answers handed to the caller, the waits and their limits, the
// texts, and the refusal of null pointers.
#include "passthru/ioctl.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/filters.h"
#include "link/filter_table.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "passthru/write.h"
#include "passthru/setup.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using InterfaceTest = fixture::PassThruSession;
using fixture::Sent;
using fixture::Bytes;

class Ioctl : public InterfaceTest {};

// --- Analogue and digital reads ---------------------------------------------

struct AnalogueCase {
    uint32_t id;
    uint8_t input;
    const char* trace;
};

const AnalogueCase kAnalogue[] = {
    {READ_VBATT, 1, "  READ_VBATT"},
    {READ_PROG_VOLTAGE, 0, "  READ_PROG_VOLTAGE"},
    {READ_CH1_VOLTAGE, 2, "  READ_CH1_VOLTAGE"},
    {READ_CH2_VOLTAGE, 3, "  READ_CH2_VOLTAGE"},
};

TEST_F(Ioctl, AnalogueReadsAskForTheirInputAndGiveMillivolts)
{
    for (const AnalogueCase& c : kAnalogue) {
        SCOPED_TRACE(c.trace);
        sent.clear();
        uint16_t reading = (uint16_t)(1234 + c.input);
        dev->set_adc(c.input, reading);
        unsigned long mv = 0xDEAD;
        EXPECT_EQ(IoctlControl(0, c.id, nullptr, &mv), STATUS_NOERROR);
        EXPECT_EQ(mv, reading * 10ul);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(Is(sent[0], 0xB2, 0x00, {c.input}));
        EXPECT_EQ(Texts('A').back(), c.trace);
    }
    EXPECT_TRUE(Texts('E').empty());
}

// The high byte of the reading counts too (data[2] of the answer).
TEST_F(Ioctl, BatteryReadingAboveOneByte)
{
    dev->set_adc(1, 0xFFFE);
    unsigned long mv = 0;
    EXPECT_EQ(IoctlControl(5, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 0xFFFEul * 10);
}

TEST_F(Ioctl, UnansweredAnalogueReadTimesOutAfter500ms)
{
    dev->silence();
    unsigned long mv = 77;
    EXPECT_EQ(IoctlControl(0, READ_VBATT, nullptr, &mv), ERR_TIMEOUT);
    EXPECT_EQ(mv, 77ul);
    EXPECT_STREQ(LastError, "PassThruIoctl ADC read timeout");
    EXPECT_GE(Elapsed(), 500u);
    EXPECT_LT(Elapsed(), 540u);
    EXPECT_EQ(AdcReadings[1], 0xFFFF);
}

// An answer later than the limit fails that call; the next call asks again
// and waits again.
TEST_F(Ioctl, LateAnalogueAnswerFailsThatCallOnly)
{
    dev->set_adc(1, 1234);
    dev->inject(sim::delay_reply(520));
    unsigned long mv = 0;
    EXPECT_EQ(IoctlControl(0, READ_VBATT, nullptr, &mv), ERR_TIMEOUT);
    EXPECT_EQ(IoctlControl(0, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12340ul);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(Is(sent[1], 0xB2, 0x00, {1}));
}

// The port vanishes instead of the answer: every read of the wait fails at
// once, and the wait still ends at its limit instead of spinning on the dead
// port without end.
TEST_F(Ioctl, WaitOnAVanishedPortSpunWithoutEnd)
{
    dev->inject(sim::vanish_at(1));
    unsigned long mv = 0;
    EXPECT_EQ(IoctlControl(0, READ_VBATT, nullptr, &mv), ERR_TIMEOUT);
    EXPECT_GE(Elapsed(), 500u);
    EXPECT_LT(Elapsed(), 540u);
}

TEST_F(Ioctl, DigitalReadsGiveTheLineState)
{
    dev->set_dio(1, 0x00);
    dev->set_dio(2, 0x81);
    unsigned long state = 0xDEAD;
    EXPECT_EQ(IoctlControl(0, READ_DIO2, nullptr, &state), STATUS_NOERROR);
    EXPECT_EQ(state, 0x81ul);
    EXPECT_EQ(IoctlControl(0, READ_DIO1, nullptr, &state), STATUS_NOERROR);
    EXPECT_EQ(state, 0ul);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(Is(sent[0], 0xD2, 0x00, {2}));
    EXPECT_TRUE(Is(sent[1], 0xD2, 0x00, {1}));
    EXPECT_EQ(Texts('A'), (std::vector<std::string>{"  READ_DIO2", "  READ_DIO1"}));
}

TEST_F(Ioctl, UnansweredDigitalReadTimesOutAfter100ms)
{
    dev->silence();
    unsigned long state = 5;
    EXPECT_EQ(IoctlControl(0, READ_DIO1, nullptr, &state), ERR_TIMEOUT);
    EXPECT_EQ(state, 5ul);
    EXPECT_STREQ(LastError, "PassThruIoctl DIO read timeout");
    EXPECT_GE(Elapsed(), 100u);
    EXPECT_LT(Elapsed(), 140u);
}

TEST_F(Ioctl, DigitalWriteSendsLineAndLowByteAndWaitsForNothing)
{
    unsigned long value = 0x101;
    EXPECT_EQ(IoctlControl(0, WRITE_DIO2, &value, nullptr), STATUS_NOERROR);
    value = 0;
    EXPECT_EQ(IoctlControl(0, WRITE_DIO1, &value, nullptr), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(Is(sent[0], 0xD3, 0x00, {2, 1}));
    EXPECT_TRUE(Is(sent[1], 0xD3, 0x00, {1, 0}));
    EXPECT_EQ(dev->dio(2), 1);
    EXPECT_EQ(Elapsed(), 0u);
    EXPECT_EQ(Texts('A'), (std::vector<std::string>{"  WRITE_DIO2", "  WRITE_DIO1"}));
}

// A request that cannot be written fails the control with the send's result
// in the text.
TEST_F(Ioctl, UnsentRequestsFailWithTheirTexts)
{
    struct Case {
        uint32_t id;
        const char* text;
    };
    const Case cases[] = {
        {READ_VBATT, "PassThruIoctl: ADC read JmsgSendCmd returned 7"},
        {READ_CH2_VOLTAGE, "PassThruIoctl: ADC read JmsgSendCmd returned 7"},
        {READ_DIO1, "PassThruIoctl: DIO read JmsgSendCmd returned 7"},
        {WRITE_DIO2, "PassThruIoctl: DIO write JmsgSendCmd returned 7"},
    };
    FailWrites();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        unsigned long value = 1;
        LastError[0] = '\0';
        EXPECT_EQ(IoctlControl(0, c.id, &value, &value), ERR_FAILED);
        EXPECT_STREQ(LastError, c.text);
    }
    EXPECT_TRUE(sent.empty());
}

// A null pointer where a control reads or writes through one was used as it
// came: now the control refuses it with 4 and a text before anything is sent.
TEST_F(Ioctl, NullPointerOfAReadOrWriteIsRefusedBeforeSending)
{
    const uint32_t ids[] = {READ_VBATT, READ_PROG_VOLTAGE, READ_CH1_VOLTAGE, READ_CH2_VOLTAGE,
                            READ_DIO1,  READ_DIO2,         WRITE_DIO1,       WRITE_DIO2};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        LastError[0] = '\0';
        EXPECT_EQ(IoctlControl(0, id, nullptr, nullptr), ERR_NULL_PARAMETER);
        EXPECT_STREQ(LastError, "PassThruIoctl null parameter");
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(AdcReadings[1], 0);   // not even marked as awaited
}

// --- Time stamps and timer ------------------------------------------------------

TEST_F(Ioctl, ResetTimerSendsTheSystemCommand)
{
    EXPECT_EQ(IoctlControl(0, RESET_TIMER, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(Is(sent[0], 0xF3, 0x20, {}));
    EXPECT_EQ(Texts('A'), std::vector<std::string>{"  RESET_TIMER"});
}

TEST_F(Ioctl, ResetTimerThatCannotBeSentStillSucceeds)
{
    FailWrites();
    EXPECT_EQ(IoctlControl(0, RESET_TIMER, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_STREQ(LastError, "Cannot RESET_TIMER");
}

TEST_F(Ioctl, TimestampUnitIsSetWithoutTraffic)
{
    EXPECT_EQ(TimestampMsec, 0);
    EXPECT_EQ(IoctlControl(0, TIMESTAMP_MSEC, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(TimestampMsec, 1);
    EXPECT_EQ(IoctlControl(3, TIMESTAMP_USEC, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(TimestampMsec, 0);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(Texts('A'), (std::vector<std::string>{"  TIMESTAMP_MSEC", "  TIMESTAMP_USEC"}));
}

// --- CAN_D2_FLOW_CONTROL ------------------------------------------------------

TEST_F(Ioctl, CanD2FlowControlSendsTheBusRecordToItsCanDevice)
{
    CANSetup.baud_rate = 500000;
    MSCANSetup.baud_rate = 125000;
    SWCANSetup.baud_rate = 33333;
    SWCANSetup.interframe_delay = 0x1234;
    struct Case {
        uint32_t channel;
        const CAN_SETUP* record;
        uint8_t dev_op;
    };
    const Case cases[] = {{5, &CANSetup, 0x13}, {11, &MSCANSetup, 0x33}, {13, &SWCANSetup, 0x73}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        sent.clear();
        EXPECT_EQ(IoctlControl(c.channel, CAN_D2_FLOW_CONTROL, nullptr, nullptr), STATUS_NOERROR);
        uint8_t record[CAN_SETUP_SIZE];
        PackCanSetup(c.record, record);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(Is(sent[0], c.dev_op, 0x87, Bytes(record, record + CAN_SETUP_SIZE)));
    }
    EXPECT_EQ(dev->channel(0x70)->d2_flow_setup[12], 0x34);
    EXPECT_EQ(dev->channel(0x70)->d2_flow_setup[13], 0x12);
}

TEST_F(Ioctl, CanD2FlowControlOnOtherChannelsIsInvalidProtocolWithoutText)
{
    for (uint32_t channel : {0u, 3u, 4u, 6u, 12u, 14u, 40u}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(IoctlControl(channel, CAN_D2_FLOW_CONTROL, nullptr, nullptr), ERR_INVALID_PROTOCOL_ID);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(LastError, last_error_before);
}

TEST_F(Ioctl, CanD2FlowControlThatCannotBeSentStillSucceeds)
{
    FailWrites();
    EXPECT_EQ(IoctlControl(11, CAN_D2_FLOW_CONTROL, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_STREQ(LastError, "Cannot setup CAN_D2_FLOW_CONTROL");
}

// --- Clearing periodic messages ------------------------------------------------

class ClearPeriodic : public Ioctl {
protected:
    void Connect(uint32_t protocol)
    {
        uint32_t id = 0;
        ASSERT_EQ(ZorbConnect(protocol, 0, &id), STATUS_NOERROR);
    }
    // Starts a periodic message on the channel; its message ID.
    uint32_t Start(uint32_t channel, uint32_t protocol, const Bytes& data)
    {
        PASSTHRU_MSG m = fixture::message(protocol, data);
        uint32_t id = 99;
        EXPECT_EQ(ZorbStartPeriodicMsg(channel, &m, &id, 1000), STATUS_NOERROR);
        return id;
    }
    // Slots the host's stop messages named since the mark, in order.
    std::vector<uint8_t> Stopped(size_t mark, uint8_t dev_op) const
    {
        std::vector<uint8_t> slots;
        for (size_t i = mark; i < sent.size(); i++)
            if (sent[i].msg.dev_op == dev_op && sent[i].msg.object() == JMSG_OBJ_PERIODIC &&
                sent[i].msg.data.empty())
                slots.push_back(sent[i].msg.id);
        return slots;
    }
};

// Both K-line channels share the device 0x90: clearing on channel 3 stops
// the messages of channel 4 too.
TEST_F(ClearPeriodic, KLineClearStopsBothKLineChannelsMessages)
{
    Connect(ISO9141);
    Connect(ISO14230);
    Connect(CAN);
    const Bytes kline = {0xC2, 0x33, 0xF1, 0x3E, 0x00};
    EXPECT_EQ(Start(3, ISO9141, kline), 0u);
    EXPECT_EQ(Start(5, CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00}), 1u);
    EXPECT_EQ(Start(4, ISO14230, kline), 2u);
    size_t mark = sent.size();
    EXPECT_EQ(IoctlControl(3, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(Stopped(mark, 0x93), (std::vector<uint8_t>{0, 2}));
    EXPECT_EQ(sent.size(), mark + 2);
    EXPECT_EQ(dev->channel(0x90)->periodic[0].interval_ms, 0u);
    EXPECT_EQ(dev->channel(0x90)->periodic[2].interval_ms, 0u);
    EXPECT_EQ(dev->channel(0x10)->periodic[1].interval_ms, 1000u);
    EXPECT_EQ(jmsg_periodic_msg[1].size, 5);
    std::vector<std::string> a = Texts('A');
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(a.end() - 3, a.end()),
              (std::vector<std::string>{"  CLEAR_PERIODIC_MSGS", "PassThruStopPeriodicMsg(3, 0)",
                                        "PassThruStopPeriodicMsg(3, 2)"}));
}

// The ISO 15765 channel has a device of its own: channel 5's messages on
// the same bus stay.
TEST_F(ClearPeriodic, Iso15765ClearLeavesTheCanChannelsMessages)
{
    Connect(CAN);
    Connect(ISO15765);
    EXPECT_EQ(Start(5, CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00}), 0u);
    EXPECT_EQ(Start(6, ISO15765, {0, 0, 0x07, 0xDF, 0x3E, 0x00}), 1u);
    size_t mark = sent.size();
    EXPECT_EQ(IoctlControl(6, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(Stopped(mark, 0x23), std::vector<uint8_t>{1});
    EXPECT_EQ(sent.size(), mark + 1);
    EXPECT_EQ(jmsg_periodic_msg[0].size, 5);
    EXPECT_EQ(jmsg_periodic_msg[1].size, 0);
}

// Channel 0 passes the entry's channel test; with no device of its own it
// must not take the never-used slots (device code 0) for its own.
TEST_F(ClearPeriodic, ChannelZeroClearsNothing)
{
    Connect(CAN);
    EXPECT_EQ(Start(5, CAN, {0, 0, 0x07, 0xDF, 0x02, 0x3E, 0x00}), 0u);
    size_t mark = sent.size();
    EXPECT_EQ(IoctlControl(0, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(sent.size(), mark);
    EXPECT_EQ(jmsg_periodic_msg[0].size, 5);
}

// --- K-line initialisations -------------------------------------------------------

// The simulated vehicle's K-line ECU: five-baud address 33 answers the key
// bytes 08 08; a fast initialisation with C1 33 F1 81 is answered
// 83 F1 10 C1 EF 8F and its checksum C3.
constexpr uint8_t kEcuAddress = 0x33;

class KLineInit : public ClearPeriodic {
protected:
    // The K-line setup records the host sent since the mark.
    std::vector<Bytes> SetupsSent(size_t mark = 0) const
    {
        std::vector<Bytes> out;
        for (size_t i = mark; i < sent.size(); i++)
            if (sent[i].msg.dev_op == 0x93 && sent[i].msg.flags_type == 0x07)
                out.push_back(sent[i].msg.data);
        return out;
    }

    int32_t FiveBaud(uint32_t channel, uint8_t address, uint8_t keys[2])
    {
        uint8_t in_byte = address;
        SBYTE_ARRAY in = {1, &in_byte};
        SBYTE_ARRAY out = {2, keys};
        return IoctlControl(channel, FIVE_BAUD_INIT, &in, &out);
    }

    // A FIVE_BAUD_INIT on channel 3 that gets no key bytes: 0 with both bytes
    // 0, after the whole wait and before `most_ms` have passed.
    void ExpectNoKeysAfterTheWait(uint8_t address, uint32_t most_ms)
    {
        uint32_t before = fake::now();
        uint8_t keys[2] = {0xAA, 0xAA};
        EXPECT_EQ(FiveBaud(3, address, keys), STATUS_NOERROR);
        EXPECT_EQ(keys[0], 0);
        EXPECT_EQ(keys[1], 0);
        EXPECT_GE(fake::now() - before, 5000u);
        EXPECT_LT(fake::now() - before, most_ms);
    }
};

TEST_F(KLineInit, FiveBaudInitReturnsTheEcusKeyBytes)
{
    Connect(ISO9141);
    size_t mark = sent.size();
    uint32_t before = fake::now();
    uint8_t keys[2] = {0xAA, 0xAA};
    EXPECT_EQ(FiveBaud(3, kEcuAddress, keys), STATUS_NOERROR);
    EXPECT_EQ(keys[0], 0x08);
    EXPECT_EQ(keys[1], 0x08);
    EXPECT_EQ(ISO9141Address, kEcuAddress);
    // The request rides in the setup record: init_type 0x20, the address.
    std::vector<Bytes> setups = SetupsSent(mark);
    ASSERT_EQ(setups.size(), 1u);
    ASSERT_EQ(setups[0].size(), ISO_SETUP_SIZE);
    EXPECT_EQ(setups[0][4], kEcuAddress);
    EXPECT_EQ(setups[0][5], 0x20);
    EXPECT_EQ(ISO9141Setup.init_type, 0);
    EXPECT_EQ(ISO9141Setup.init_address, kEcuAddress);
    // Five bauds take two seconds for the address; the keys end the wait.
    EXPECT_GT(fake::now() - before, 2000u);
    EXPECT_LT(fake::now() - before, 3500u);
    std::vector<std::string> a = Texts('A');
    EXPECT_NE(std::find(a.begin(), a.end(), "  FIVE_BAUD_INIT"), a.end());
}

TEST_F(KLineInit, FiveBaudInitWithNoAnswerGivesZeroKeysAfter5s)
{
    Connect(ISO14230);
    uint32_t before = fake::now();
    uint8_t keys[2] = {0xAA, 0xAA};
    EXPECT_EQ(FiveBaud(4, 0x44, keys), STATUS_NOERROR);
    EXPECT_EQ(keys[0], 0);
    EXPECT_EQ(keys[1], 0);
    EXPECT_GE(fake::now() - before, 5000u);
    EXPECT_LT(fake::now() - before, 5300u);
}

// Bit 7 (no checksum) stays through an initialisation; bit 6, the connect
// option, is lost, and bits 0-6 carry no request afterwards.
TEST_F(KLineInit, InitialisationKeepsOnlyTheNoChecksumBit)
{
    uint32_t id = 0;
    ASSERT_EQ(ZorbConnect(ISO9141, ISO9141_NO_CHECKSUM | 0x20000000, &id), STATUS_NOERROR);
    ASSERT_EQ(ISO9141Setup.init_type, 0xC0);
    size_t mark = sent.size();
    uint8_t keys[2];
    EXPECT_EQ(FiveBaud(3, 0x44, keys), STATUS_NOERROR);
    PASSTHRU_MSG msg = fixture::message(ISO14230, {0xC1, 0x33, 0xF1, 0x81, 0x66});
    PASSTHRU_MSG answer = {};
    EXPECT_EQ(IoctlControl(3, FAST_INIT, &msg, &answer), STATUS_NOERROR);
    std::vector<Bytes> setups = SetupsSent(mark);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0][5], 0xA0);
    EXPECT_EQ(setups[1][5], 0x90);
    EXPECT_EQ(ISO9141Setup.init_type, 0x80);
}

TEST_F(KLineInit, FiveBaudInitOnAnotherChannelIsRefused)
{
    Connect(CAN);
    size_t mark = sent.size();
    uint8_t keys[2] = {0xAA, 0xAA};
    for (uint32_t channel : {0u, 5u, 6u}) {
        SCOPED_TRACE(channel);
        LastError[0] = '\0';
        EXPECT_EQ(FiveBaud(channel, kEcuAddress, keys), ERR_INVALID_CHANNEL_ID);
        EXPECT_STREQ(LastError, "Invalid channel ID for FIVE_BAUD_INIT");
        EXPECT_STREQ(DbgBuffer, "Invalid channel ID for FIVE_BAUD_INIT");
    }
    EXPECT_EQ(sent.size(), mark);
    EXPECT_EQ(keys[0], 0xAA);
}

// The setup record that cannot be sent is reported; the wait still runs its
// course and gives key bytes 0.
TEST_F(KLineInit, FiveBaudInitWhoseRequestCannotBeSentWaitsAndGivesZeroKeys)
{
    Connect(ISO9141);
    ISO9141Keyword1 = 0x12;
    FailWrites();
    ExpectNoKeysAfterTheWait(kEcuAddress, 6000u);
    std::vector<std::string> e = Texts('E');
    EXPECT_NE(std::find(e.begin(), e.end(), "Cannot start the FIVE_BAUD_INIT"), e.end());
    EXPECT_EQ(ISO9141Setup.init_type, 0);
}

// The interface stops the K-line channel while the initialisation waits:
// every later read is refused at once, and the wait still ends at its limit
// instead of spinning without end.
TEST_F(KLineInit, WaitOnAStoppedChannelSpunWithoutEnd)
{
    Connect(ISO9141);
    dev->stop_report(0x90, fake::now());
    ExpectNoKeysAfterTheWait(0x44, 5300u);
    EXPECT_FALSE(ChannelConnected(3));
}

// With the interface unplugged, each read of the wait runs a discovery over
// every port name; the wait paused 10 ms after each, so five seconds ran 500
// discoveries (half a million failed opens). A refused read now waits out
// its 100 ms time-out.
TEST_F(KLineInit, WaitWithTheInterfaceGoneRanADiscoveryEvery10ms)
{
    Connect(ISO9141);
    fake::unplug_interface(fixture::kPort);
    unsigned calls = fake::platform_calls();
    ExpectNoKeysAfterTheWait(kEcuAddress, 5200u);
    // About fifty discoveries of a thousand opens each, not five hundred.
    EXPECT_LT(fake::platform_calls() - calls, 60u * 1000u);
}

// Messages that arrive while the initialisation waits are read and dropped.
TEST_F(KLineInit, MessagesReadDuringTheInitialisationAreConsumed)
{
    Connect(ISO9141);
    dev->kline_message({0x48, 0x6B, 0x10, 0x41, 0x00, 0xEC}, fake::now());
    uint8_t keys[2];
    EXPECT_EQ(FiveBaud(3, kEcuAddress, keys), STATUS_NOERROR);
    EXPECT_EQ(keys[0], 0x08);
    PASSTHRU_MSG msg = {};
    uint32_t num = 1;
    ZorbReadMsgs(3, &msg, &num, 0);
    EXPECT_EQ(num, 0u);
}

TEST_F(KLineInit, FastInitCopiesTheWholeAnswerWithItsChecksum)
{
    Connect(ISO14230);
    size_t mark = sent.size();
    PASSTHRU_MSG request = fixture::message(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    PASSTHRU_MSG answer;
    memset(&answer, 0xEE, sizeof answer);
    EXPECT_EQ(IoctlControl(4, FAST_INIT, &request, &answer), STATUS_NOERROR);
    EXPECT_EQ(answer.ProtocolID, (unsigned long)ISO14230);
    EXPECT_EQ(answer.RxStatus, 0ul);
    ASSERT_EQ(answer.DataSize, 6ul);
    EXPECT_EQ(Bytes(answer.Data, answer.Data + 7), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3}));
    EXPECT_EQ(answer.ExtraDataIndex, 6ul);
    EXPECT_EQ(answer.Data[4127], 0x00);   // the whole record, not only its bytes in use
    std::vector<Bytes> setups = SetupsSent(mark);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0][5], 0x10);
    EXPECT_EQ(ISO9141Setup.init_type, 0);
    std::vector<std::string> a = Texts('A');
    EXPECT_NE(std::find(a.begin(), a.end(), "  FAST_INIT"), a.end());
}

// Only the echo of the sent message comes back: no answer, pOutput untouched.
TEST_F(KLineInit, FastInitWithOnlyTheEchoFailsAfter1s)
{
    Connect(ISO14230);
    SCONFIG loopback = {LOOPBACK, 1};
    SCONFIG_LIST list = {1, &loopback};
    ASSERT_EQ(ZorbIoctl(4, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    PASSTHRU_MSG request = fixture::message(ISO14230, {0xC1, 0x44, 0xF1, 0x81});
    PASSTHRU_MSG answer;
    memset(&answer, 0xEE, sizeof answer);
    uint32_t before = fake::now();
    EXPECT_EQ(IoctlControl(4, FAST_INIT, &request, &answer), ERR_FAILED);
    EXPECT_STREQ(LastError, "No response to FAST_INIT");
    EXPECT_EQ(answer.DataSize, (unsigned long)0xEEEEEEEEEEEEEEEEull);
    EXPECT_GE(fake::now() - before, 1000u);
    EXPECT_LT(fake::now() - before, 1700u);
}

// A message PassThruWriteMsgs refuses ends the initialisation with its result.
TEST_F(KLineInit, FastInitReturnsTheWritesRefusal)
{
    Connect(ISO14230);
    PASSTHRU_MSG request = fixture::message(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
    request.DataSize = sizeof request.Data + 1;
    PASSTHRU_MSG copy = request;
    uint32_t num = 1;
    int32_t refusal = ZorbWriteMsgs(4, &copy, &num, 500);
    ASSERT_NE(refusal, STATUS_NOERROR);
    PASSTHRU_MSG answer = {};
    uint32_t before = fake::now();
    EXPECT_EQ(IoctlControl(4, FAST_INIT, &request, &answer), refusal);
    EXPECT_LT(fake::now() - before, 100u);
}

// A null pointer where an initialisation reads or writes was used as it came:
// now refused with 4 and a text before anything is sent.
TEST_F(KLineInit, NullPointerOfAnInitialisationIsRefusedBeforeSending)
{
    Connect(ISO9141);
    size_t mark = sent.size();
    uint8_t byte = kEcuAddress;
    uint8_t keys[2] = {0xAA, 0xAA};
    SBYTE_ARRAY in = {1, &byte}, out = {2, keys};
    SBYTE_ARRAY no_in = {1, nullptr}, no_out = {2, nullptr};
    PASSTHRU_MSG msg = fixture::message(ISO9141, {0xC1, 0x33, 0xF1, 0x81});
    struct Case {
        uint32_t id;
        void* input;
        void* output;
    };
    const Case cases[] = {
        {FIVE_BAUD_INIT, nullptr, &out}, {FIVE_BAUD_INIT, &in, nullptr},
        {FIVE_BAUD_INIT, &no_in, &out},  {FIVE_BAUD_INIT, &in, &no_out},
        {FAST_INIT, nullptr, &msg},      {FAST_INIT, &msg, nullptr},
    };
    for (const Case& c : cases) {
        LastError[0] = '\0';
        EXPECT_EQ(IoctlControl(3, c.id, c.input, c.output), ERR_NULL_PARAMETER);
        EXPECT_STREQ(LastError, "PassThruIoctl null parameter");
    }
    EXPECT_EQ(sent.size(), mark);
    EXPECT_EQ(keys[0], 0xAA);
    EXPECT_EQ(ISO9141Setup.init_type, 0);
}

// The keys went to two bytes whatever the output array held (one past its end
// with 1), its NumOfBytes was never set, and the address was read from an
// empty input array.
TEST_F(KLineInit, FiveBaudInitWithAWrongByteArraySizeIsRefusedAndSendsNothing)
{
    Connect(ISO9141);
    struct Case {
        unsigned long in_size, out_size;
    } const cases[] = {{0, 2}, {2, 2}, {1, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "in " << c.in_size << ", out " << c.out_size);
        size_t mark = sent.size();
        uint8_t address = kEcuAddress;
        uint8_t keys[3] = {0xAA, 0xAA, 0xAA};
        SBYTE_ARRAY in = {c.in_size, &address}, out = {c.out_size, keys};
        EXPECT_EQ(IoctlControl(3, FIVE_BAUD_INIT, &in, &out), ERR_INVALID_MSG);
        EXPECT_STREQ(LastError, "FIVE_BAUD_INIT invalid byte array size");
        EXPECT_EQ(sent.size(), mark);
        EXPECT_EQ(out.NumOfBytes, c.out_size);
        EXPECT_EQ(Bytes(keys, keys + 3), Bytes({0xAA, 0xAA, 0xAA}));
    }
    // A larger output array takes the two key bytes and says so.
    uint8_t address = kEcuAddress;
    uint8_t keys[8] = {};
    SBYTE_ARRAY in = {1, &address}, out = {sizeof keys, keys};
    EXPECT_EQ(IoctlControl(3, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
    EXPECT_EQ(out.NumOfBytes, 2u);
}

// --- Clearing filters ------------------------------------------------------------

class ClearFilters : public ClearPeriodic {
protected:
    // A pass filter on the channel; its filter ID.
    uint32_t Pass(uint32_t channel, uint32_t protocol, const Bytes& mask, const Bytes& pattern)
    {
        PASSTHRU_MSG m = fixture::message(protocol, mask), p = fixture::message(protocol, pattern);
        uint32_t id = 99;
        EXPECT_EQ(ZorbStartMsgFilter(channel, PASS_FILTER, &m, &p, nullptr, &id), STATUS_NOERROR);
        return id;
    }
};

TEST_F(ClearFilters, ClearStopsTheChannelsFiltersOnly)
{
    Connect(CAN);
    Connect(ISO9141);
    Connect(ISO14230);
    uint32_t can1 = Pass(5, CAN, {0, 0, 0x07, 0xFF}, {0, 0, 0x07, 0xE8});
    uint32_t kline = Pass(3, ISO9141, {0xFF}, {0x48});
    uint32_t can2 = Pass(5, CAN, {0, 0, 0x07, 0xFF}, {0, 0, 0x07, 0xE9});
    ASSERT_NE(can1, can2);
    EXPECT_EQ(IoctlControl(5, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(jmsg_filter_mask_msg[can1].size, 0);
    EXPECT_EQ(jmsg_filter_mask_msg[can2].size, 0);
    EXPECT_NE(jmsg_filter_mask_msg[kline].size, 0);
    std::vector<std::string> a = Texts('A');
    auto clear = std::find(a.begin(), a.end(), "  CLEAR_MSG_FILTERS");
    ASSERT_NE(clear, a.end());
    EXPECT_EQ(std::count_if(clear, a.end(),
                            [](const std::string& t) { return t.rfind("PassThruStopMsgFilter(5, ", 0) == 0; }),
              2);
    EXPECT_EQ(dev->channel(0x10)->filters[can1].mask.data.size(), 0u);

    // Channel 0 has no device and matches no filter.
    size_t mark = sent.size();
    EXPECT_EQ(IoctlControl(0, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(sent.size(), mark);
    EXPECT_NE(jmsg_filter_mask_msg[kline].size, 0);
    EXPECT_EQ(IoctlControl(4, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(jmsg_filter_mask_msg[kline].size, 0);
}

// --- Through the entry of PassThruIoctl ----------------------------------------------

// The device-level controls pass without a connected channel; the channel
// controls need one.
TEST_F(Ioctl, DeviceLevelControlsNeedNoChannel)
{
    dev->set_adc(1, 1234);
    unsigned long mv = 0;
    EXPECT_EQ(PassThruIoctl(0, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12340ul);
    mv = 0;
    EXPECT_EQ(PassThruIoctl(9, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(mv, 12340ul);
    EXPECT_EQ(PassThruIoctl(5, TIMESTAMP_MSEC, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_EQ(PassThruIoctl(5, CLEAR_PERIODIC_MSGS, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(PassThruIoctl(5, CAN_D2_FLOW_CONTROL, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(PassThruIoctl(3, FIVE_BAUD_INIT, nullptr, nullptr), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(PassThruIoctl(5, 0x10005, nullptr, nullptr), ERR_NOT_SUPPORTED);
    EXPECT_STREQ(LastError, "Ioctl function not supported");
    EXPECT_EQ(Texts('A')[0], "PassThruIoctl(0, 3, pInput, pOutput)");
    EXPECT_EQ(Texts('A')[1], "  READ_VBATT");
}

// --- What is not a control of this unit ----------------------------------------

TEST_F(Ioctl, OtherIdsAreLeftToTheEntry)
{
    const uint32_t ids[] = {GET_CONFIG, SET_CONFIG, 0x06, CLEAR_TX_BUFFER, CLEAR_RX_BUFFER,
                            0x0B, 0x0C, 0x0D, 0x10002, 0x10007, 0x10500, 0x10501, 0xFFFFFFFF};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(IoctlControl(5, id, nullptr, nullptr), IOCTL_NOT_HANDLED);
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(Texts('A').empty());
    EXPECT_TRUE(Texts('E').empty());
}

}  // namespace
