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
#include "passthru/filters.h"
#include "link/filter_table.h"
#include "passthru/periodic.h"
#include "passthru/read.h"
#include "passthru/setup.h"
#include "tests/unit/service_fixture.h"

namespace {

using service::InterfaceTest;
using service::Sent;
using Bytes = std::vector<uint8_t>;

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

PASSTHRU_MSG PeriodicMsg(uint32_t protocol, const Bytes& data)
{
    PASSTHRU_MSG m = {};
    m.ProtocolID = protocol;
    m.DataSize = data.size();
    memcpy(m.Data, data.data(), data.size());
    return m;
}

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
        PASSTHRU_MSG m = PeriodicMsg(protocol, data);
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

// --- Clearing filters ------------------------------------------------------------

class ClearFilters : public ClearPeriodic {
protected:
    // A pass filter on the channel; its filter ID.
    uint32_t Pass(uint32_t channel, uint32_t protocol, const Bytes& mask, const Bytes& pattern)
    {
        PASSTHRU_MSG m = PeriodicMsg(protocol, mask), p = PeriodicMsg(protocol, pattern);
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
