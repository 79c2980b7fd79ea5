// PassThruIoctl's common entry and the configuration parameters: what GET
// reads from which record, what SET stores (cut to the field's width) and
// sends where, the option commands, the traces and texts, the channel tests,
// and the lists that stop early or go on.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru/setup.h"
#include "tests/unit/passthru_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Wire;

// Every channel is connected before each test. Get and Set wrap a vector in an SCONFIG_LIST for
// GET_CONFIG and SET_CONFIG.
class Config : public fixture::PassThruSession {
protected:
    void SetUp() override
    {
        PassThruSession::SetUp();
        ConnectAll();
    }

    int32_t Get(uint32_t channel, std::vector<SCONFIG>& params)
    {
        // The list points into the caller's vector, so the values GET_CONFIG writes land in
        // `params`.
        SCONFIG_LIST list = {params.size(), params.data()};
        return ZorbIoctl(channel, GET_CONFIG, &list, nullptr);
    }
    int32_t Set(uint32_t channel, std::vector<SCONFIG> params)
    {
        SCONFIG_LIST list = {params.size(), params.data()};
        return ZorbIoctl(channel, SET_CONFIG, &list, nullptr);
    }
    uint32_t GetOne(uint32_t channel, unsigned long parameter)
    {
        // The sentinel means an entry the call never wrote cannot pass for a real value.
        std::vector<SCONFIG> params = {{parameter, 0xDEADBEEF}};
        EXPECT_EQ(Get(channel, params), STATUS_NOERROR) << parameter;
        return (uint32_t)params[0].Value;
    }
};

// Packs a host record into the bytes sent to the interface. Tests call it after the SET, so the
// expected record carries the values the SET stored.
Bytes CanRecord(const CAN_SETUP& setup)
{
    Bytes out(CAN_SETUP_SIZE);
    PackCanSetup(&setup, out.data());
    return out;
}

// An options command to the interface itself: no data.
Bytes OptionsCommand(uint8_t flags_type)
{
    return {0, 0, 0xF3, flags_type, 0, 0, 0, 0};
}

// Packs ISO9141Setup as it stands when called, the same way CanRecord does for the CAN records.
Bytes IsoRecord()
{
    Bytes out(ISO_SETUP_SIZE);
    PackIsoSetup(&ISO9141Setup, out.data());
    return out;
}

TEST_F(Config, GetReadsTheFieldOfTheChannelsRecord)
{
    // Every field gets its own value, so each case shows which field a parameter reads. W1 reads
    // 14, W2 16, W3 18, W4 19, and W5 and TIDLE both read 21, the same field.
    ISO9141Setup = {10400, 0x33, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                    17, 18, 19, 20, 21, 22, 23, 24, 0x45, 7};
    // Channels 5 and 6 read CANSetup, 11 and 12 MSCANSetup, and 13 and 14 SWCANSetup. For example,
    // STMIN_TX on channel 12 gives MSCANSetup's eighth value, 2.
    CANSetup = {500000, 75, 10, 8, 20, 0xFF, 0xFE, 0xFD, 0x1234};
    MSCANSetup = {125000, 70, 11, 2, 30, 1, 2, 3, 0xBEEF};
    SWCANSetup = {33300, 60, 12, 4, 40, 5, 6, 7, 99};
    loopback_flag = 1;
    bus_error_msgs_flag = 0;
    last_segment_flag = 1;
    msg_trigger_flag = 2;   // anything but 1 reads as 0

    struct Case {
        uint32_t channel;
        unsigned long parameter;
        uint32_t expected;
    } const cases[] = {
        {3, DATA_RATE, 10400},   {4, NODE_ADDRESS, 0x33}, {3, P1_MIN, 1},
        {4, P1_MAX, 2},          {3, P2_MIN, 3},          {3, P2_MAX, 4},
        {3, P3_MIN, 5},          {3, P3_MAX, 6},          {3, P4_MIN, 7},
        {3, P4_MAX, 8},          {3, W1, 14},             {3, W2, 16},
        {3, W3, 18},             {3, W4, 19},             {3, W5, 21},
        {3, TIDLE, 21},          {3, TINIL, 23},          {3, TWUP, 24},
        {3, PARITY, 0x45},       {4, DATA_BITS, 7},       {3, FIVE_BAUD_MOD, 0},
        {5, DATA_RATE, 500000},  {6, DATA_RATE, 500000},  {11, DATA_RATE, 125000},
        {14, DATA_RATE, 33300},  {5, BIT_SAMPLE_POINT, 75}, {12, SYNC_JUMP_WIDTH, 11},
        {6, ISO15765_BS, 8},     {6, ISO15765_STMIN, 20}, {12, ISO15765_BS, 2},
        {14, ISO15765_STMIN, 40}, {6, BS_TX, 0xFF},       {12, STMIN_TX, 2},
        {14, ISO15765_WFT_MAX, 7}, {5, INTERFRAME_DELAY, 0x1234}, {11, INTERFRAME_DELAY, 0xBEEF},
        {5, LOOPBACK, 1},        {3, MSG_TRIGGER, 0},     {0, LAST_SEGMENT_TIMESTAMP, 1},
        {13, BUS_ERROR_MSGS, 0}, {14, AUTOMATIC_SUSPEND, 1},
    };
    // Flag parameters read the same on any channel, ChannelID 0 included, as
    // LAST_SEGMENT_TIMESTAMP on 0 shows.
    for (const Case& c : cases)
        EXPECT_EQ(GetOne(c.channel, c.parameter), c.expected)
            << "channel " << c.channel << " parameter " << c.parameter;
    // A GET sends nothing and leaves the error text as it was.
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(LastErrorText(), "No Error");
}

TEST_F(Config, SetStoresCutToTheFieldAndSendsTheWholeRecordToItsDevice)
{
    // `stored` shows the cut to the field's width: ISO15765_BS 300 & 0xFF = 44, INTERFRAME_DELAY
    // 0x12345 keeps 0x2345, and P1_MAX 70000 keeps 70000 & 0xFFFF = 4464.
    struct Case {
        uint32_t channel;
        unsigned long parameter;
        unsigned long value;
        uint32_t stored;          // what GET_CONFIG then returns
        uint8_t dev_op;
        const CAN_SETUP* record;  // null: ISO9141Setup
    } const cases[] = {
        {6, ISO15765_BS, 300, 44, 0x23, &CANSetup},
        {6, DATA_RATE, 125000, 125000, 0x13, &CANSetup},   // bus-wide: the CAN device
        {12, BIT_SAMPLE_POINT, 0x150, 0x50, 0x33, &MSCANSetup},
        {11, SYNC_JUMP_WIDTH, 15, 15, 0x33, &MSCANSetup},
        {12, STMIN_TX, 0x1F5, 0xF5, 0x43, &MSCANSetup},
        {11, INTERFRAME_DELAY, 500, 500, 0x33, &MSCANSetup},
        {14, BS_TX, 8, 8, 0x83, &SWCANSetup},
        {14, ISO15765_WFT_MAX, 3, 3, 0x83, &SWCANSetup},
        {14, INTERFRAME_DELAY, 0x12345, 0x2345, 0x73, &SWCANSetup},
        {13, DATA_RATE, 83300, 83300, 0x73, &SWCANSetup},
        {3, DATA_RATE, 9600, 9600, 0x93, nullptr},
        {4, NODE_ADDRESS, 0x1F3, 0xF3, 0x93, nullptr},
        {3, P1_MAX, 70000, 70000 & 0xFFFF, 0x93, nullptr},
        {4, W3, 40, 40, 0x93, nullptr},
        {3, TIDLE, 400, 400, 0x93, nullptr},
        {4, PARITY, 0x102, 2, 0x93, nullptr},
        {3, DATA_BITS, 7, 7, 0x93, nullptr},
    };
    for (const Case& c : cases) {
        // Mark clears what was recorded, so each case sees only its own write.
        Mark();
        ASSERT_EQ(Set(c.channel, {{c.parameter, c.value}}), STATUS_NOERROR) << c.parameter;
        // Built after the SET, so the expected record holds the value that was just stored, in its
        // cut form.
        Bytes record = c.record ? CanRecord(*c.record) : IsoRecord();
        EXPECT_EQ(Writes(), std::vector<Bytes>({Wire(0, c.dev_op, JMSG_OBJ_SETUP, record)}))
            << "channel " << c.channel << " parameter " << c.parameter;
        EXPECT_EQ(GetOne(c.channel, c.parameter), c.stored) << c.parameter;
    }
    // The CAN and ISO 15765 channel of a bus share the record; W5 is TIDLE.
    EXPECT_EQ(GetOne(5, DATA_RATE), 125000u);
    EXPECT_EQ(GetOne(12, INTERFRAME_DELAY), 500u);
    EXPECT_EQ(GetOne(4, W5), 400u);
    EXPECT_EQ(ISO9141Setup.w5_min, 400);
    // The fake interface holds the last SWCAN record sent, equal byte for byte to the host's
    // packed copy.
    EXPECT_EQ(dev->channel(JMSG_DEVICE_SWCAN)->setup, CanRecord(SWCANSetup));
}

TEST_F(Config, OptionFlagsSendTheirCommandAndHoldForEveryChannel)
{
    struct Step {
        uint32_t channel;
        unsigned long parameter;
        unsigned long value;
        int flags_type;   // of the command to the interface; -1: nothing sent
    } const steps[] = {
        {5, LOOPBACK, 1, 0x40},
        {3, MSG_TRIGGER, 1, 0xC0},          // both always sent together
        {6, LOOPBACK, 2, 0x80},             // 2 counts as off
        {12, AUTOMATIC_SUSPEND, 0, 0x87},
        {12, AUTOMATIC_SUSPEND, 1, 0x07},
        {14, BUS_ERROR_MSGS, 1, 0x17},
        {14, BUS_ERROR_MSGS, 0, 0x07},
        {4, LAST_SEGMENT_TIMESTAMP, 1, -1},
        {5, CAN_MIXED_FORMAT, 0, -1},       // sets the flag whatever the value
        {0, AUTOMATIC_SUSPEND, 0, 0x87},    // ChannelID 0: no channel test
    };
    // Each step must send exactly its one command or nothing; the flags below are what the
    // sequence leaves.
    for (const Step& s : steps) {
        Mark();
        ASSERT_EQ(Set(s.channel, {{s.parameter, s.value}}), STATUS_NOERROR) << s.parameter;
        std::vector<Bytes> expected;
        if (s.flags_type >= 0)
            expected.push_back(Wire(0, 0xF3, (uint8_t)s.flags_type));
        EXPECT_EQ(Writes(), expected) << s.parameter << " = " << s.value;
    }
    // The last LOOPBACK step set 2, which counts as off; MSG_TRIGGER is still 1 from the second
    // step.
    EXPECT_EQ(loopback_flag, 0u);
    EXPECT_EQ(msg_trigger_flag, 1u);
    EXPECT_EQ(automatic_suspend_flag, 0u);
    EXPECT_EQ(last_segment_flag, 1u);
    EXPECT_EQ(can_mixed_format_flag, 1u);
    EXPECT_EQ(GetOne(13, MSG_TRIGGER), 1u);
    EXPECT_EQ(GetOne(3, LAST_SEGMENT_TIMESTAMP), 1u);
    // The fake interface's state follows the commands sent: trigger on, loopback off.
    EXPECT_TRUE(dev->msg_trigger());
    EXPECT_FALSE(dev->loopback());
    EXPECT_EQ(dev->sys_setup_flags(), 0x80);

    // Mixed format, once set, stays.
    ASSERT_EQ(Set(6, {{CAN_MIXED_FORMAT, 0}}), STATUS_NOERROR);
    EXPECT_EQ(can_mixed_format_flag, 1u);
}

TEST_F(Config, TracesOfAListThatStopsAtAnUnsupportedParameter)
{
    Mark();
    // P1_MAX is applied and its record sent once. NETWORK_LINE stops the list, so P1_MIN after it
    // is never stored.
    EXPECT_EQ(Set(3, {{P1_MAX, 40}, {NETWORK_LINE, 0}, {P1_MIN, 9}}), ERR_NOT_SUPPORTED);
    EXPECT_EQ(ISO9141Setup.p1_max, 40);
    EXPECT_EQ(ISO9141Setup.p1_min, 0);
    EXPECT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Traces(), std::vector<std::string>({
                            "A PassThruIoctl(3, 2, pInput, pOutput)",
                            "A   SET_CONFIG",
                            "A  P1_MAX = 40",
                            "E Requested Ioctl parameter (5) value (0) not supported",
                        }));
    // The error text gives the parameter's number and the value that was refused.
    EXPECT_EQ(LastErrorText(), "Requested Ioctl parameter (5) value (0) not supported");

    Mark();
    // GET fills LOOPBACK and W5, then stops at J1962_PINS; W1 after it keeps its preset of 7.
    std::vector<SCONFIG> params = {{LOOPBACK, 7}, {W5, 7}, {J1962_PINS, 7}, {W1, 7}};
    EXPECT_EQ(Get(4, params), ERR_NOT_SUPPORTED);
    EXPECT_EQ(params[1].Value, ISO9141Setup.w5_min);
    EXPECT_EQ(params[3].Value, 7u);
    EXPECT_EQ(Traces(), std::vector<std::string>({
                            "A PassThruIoctl(4, 1, pInput, pOutput)",
                            "A   GET_CONFIG",
                            "A   LOOPBACK",
                            "A   W5",
                            "E Requested Ioctl parameter (32769) not supported",
                        }));

    // The SET traces that differ from " NAME = %d".
    Mark();
    // A BIT_SAMPLE_POINT of (unsigned long)-5 is traced as signed, -5.
    EXPECT_EQ(Set(12, {{ISO15765_WFT_MAX, 4}, {LOOPBACK, 1}, {BIT_SAMPLE_POINT, (unsigned long)-5}}),
              STATUS_NOERROR);
    // NODE_ADDRESS is traced in hex with at least two digits (0x1F3 gives 1F3, 5 gives 05), and
    // TIDLE is traced as W5.
    EXPECT_EQ(Set(3, {{NODE_ADDRESS, 0x1F3}, {NODE_ADDRESS, 5}, {TIDLE, 1}}), STATUS_NOERROR);
    EXPECT_EQ(Traces("A"), std::vector<std::string>({
                               "A PassThruIoctl(12, 2, pInput, pOutput)",
                               "A   SET_CONFIG",
                               "A  WFT_MAX = 4",
                               "A   LOOPBACK",
                               "A  BIT_SAMPLE_POINT = -5",
                               "A PassThruIoctl(3, 2, pInput, pOutput)",
                               "A   SET_CONFIG",
                               "A   NODE_ADDRESS = 1F3",
                               "A   NODE_ADDRESS = 05",
                               "A  W5 = 1",
                           }));
}

TEST_F(Config, ParameterOnAChannelItDoesNotApplyTo)
{
    struct Case {
        uint32_t channel;
        unsigned long parameter;
        const char* trace;   // passed before the text, in SET_CONFIG
        const char* text;
    } const cases[] = {
        {3, BIT_SAMPLE_POINT, "A  BIT_SAMPLE_POINT = 1", "Invalid channel ID for BIT_SAMPLE_POINT"},
        {5, ISO15765_BS, "A  ISO15765_BS = 1", "Invalid channel ID for ISO15765_BS"},
        {11, STMIN_TX, "A  STMIN_TX = 1", "Invalid channel ID for STMIN_TX"},
        {6, P1_MIN, "A  P1_MIN = 1", "Invalid channel ID for P1_MIN"},
        {14, TIDLE, "A  W5 = 1", "Invalid channel ID for W5"},
        {12, FIVE_BAUD_MOD, "A  FIVE_BAUD_MOD = 1", "Invalid channel ID for FIVE_BAUD_MOD"},
        {4, INTERFRAME_DELAY, "A  INTERFRAME_DELAY = 1", "Invalid channel ID for INTERFRAME_DELAY"},
        {0, DATA_RATE, "A  DATA_RATE = 1", "Invalid channel ID for DATA_RATE"},
        {0, ISO15765_WFT_MAX, "A  WFT_MAX = 1", "Invalid channel ID for ISO15765_WFT_MAX"},
        {5, J1962_PINS, nullptr, "Invalid channel ID for J1962_PINS"},
    };
    // A copy taken before the loop lets memcmp show that no refused SET changed the CAN record.
    const CAN_SETUP can = CANSetup;
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(Set(c.channel, {{c.parameter, 1}}), ERR_INVALID_CHANNEL_ID) << c.text;
        std::vector<std::string> expected = {"A   SET_CONFIG"};
        if (c.trace)
            expected.push_back(c.trace);
        expected.push_back(std::string("E ") + c.text);
        std::vector<std::string> traces = Traces();
        // The first trace is the entry's call line, which changes with the channel, so only what
        // follows it is compared.
        traces.erase(traces.begin());   // the entry's call trace
        EXPECT_EQ(traces, expected);
        EXPECT_TRUE(Writes().empty()) << c.text;
    }
    EXPECT_EQ(memcmp(&can, &CANSetup, sizeof can), 0);

    // GET with ChannelID 0 passes the entry, reads the flags and stops at
    // the first parameter with a channel list.
    Mark();
    // AUTOMATIC_SUSPEND is read for ChannelID 0 and gets 1. P2_MAX stops the list, so LOOPBACK
    // after it keeps 9.
    std::vector<SCONFIG> params = {{AUTOMATIC_SUSPEND, 9}, {P2_MAX, 9}, {LOOPBACK, 9}};
    EXPECT_EQ(Get(0, params), ERR_INVALID_CHANNEL_ID);
    EXPECT_EQ(params[0].Value, 1u);
    EXPECT_EQ(params[2].Value, 9u);
    EXPECT_EQ(LastErrorText(), "Invalid channel ID for P2_MAX");
}

TEST_F(Config, DataRateOfZeroIsSkippedAndTheListGoesOn)
{
    const uint32_t baud = ISO9141Setup.baud_rate = 10400;
    Mark();
    // The DATA_RATE of 0 is skipped and P3_MIN is still applied, so the record goes out once. The
    // call returns no error but leaves the text "Invalid DATA_RATE".
    EXPECT_EQ(Set(3, {{DATA_RATE, 0}, {P3_MIN, 77}}), STATUS_NOERROR);
    EXPECT_EQ(ISO9141Setup.baud_rate, baud);
    EXPECT_EQ(ISO9141Setup.p3_min, 77);
    EXPECT_EQ(Writes(), std::vector<Bytes>({Wire(0, 0x93, JMSG_OBJ_SETUP, IsoRecord())}));
    EXPECT_EQ(LastErrorText(), "Invalid DATA_RATE");

    // Skipped before the channel test: ChannelID 0 does not stop it.
    EXPECT_EQ(Set(0, {{DATA_RATE, 0}}), STATUS_NOERROR);
}

// A long list was sent one setup record or options command per entry: 100 000
// LOOPBACK entries held the line (and the front end's lock) for over 10 s.
// Each record and command the list changed goes out once, after the whole
// list, in the order of its first change, with the values the list left.
TEST_F(Config, LongListSentOneCommandPerEntry)
{
    std::vector<SCONFIG> many(100000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = {LOOPBACK, (unsigned long)(i % 2 == 0)};
    // Index 99999 is odd and would give 0, so the last entry is set to 1. That makes the single
    // command carry LOOPBACK on.
    many.back() = {LOOPBACK, 1};
    Mark();
    const uint32_t before = fake::now();
    ASSERT_EQ(Set(5, many), STATUS_NOERROR);
    EXPECT_EQ(Writes(), std::vector<Bytes>({OptionsCommand(0x40)}));
    // 100 000 entries move the virtual clock by less than 100 ms, because only one command is
    // written.
    EXPECT_LT(fake::now() - before, 100u);
    EXPECT_EQ(loopback_flag, 1u);

    struct Case {
        const char* name;
        uint32_t channel;
        std::vector<SCONFIG> list;
        int32_t status;
        // A function rather than a value, so the expected records are packed after Set and carry
        // the values the list left.
        std::vector<Bytes> (*expected)();
    };
    const Case cases[] = {
        {"records and commands of a bus, each once", 6,
         {{DATA_RATE, 250000}, {ISO15765_BS, 8}, {LOOPBACK, 1}, {ISO15765_STMIN, 2},
          {DATA_RATE, 500000}, {AUTOMATIC_SUSPEND, 0}, {MSG_TRIGGER, 1}, {BIT_SAMPLE_POINT, 80}},
         STATUS_NOERROR,
         [] {
             // The bus-wide DATA_RATE goes to one device and ISO15765_BS to the other. The
             // LOOPBACK/MSG_TRIGGER command goes before AUTOMATIC_SUSPEND's because LOOPBACK, at
             // the third entry, changed first.
             return std::vector<Bytes>({Wire(0, 0x13, JMSG_OBJ_SETUP, CanRecord(CANSetup)),
                                        Wire(0, 0x23, JMSG_OBJ_SETUP, CanRecord(CANSetup)),
                                        OptionsCommand(0xC0), OptionsCommand(0x87)});
         }},
        {"the K-line record once for many fields", 4,
         {{P1_MAX, 40}, {P2_MAX, 50}, {DATA_RATE, 9600}, {TIDLE, 300}, {BUS_ERROR_MSGS, 1}},
         STATUS_NOERROR,
         [] {
             return std::vector<Bytes>({Wire(0, 0x93, JMSG_OBJ_SETUP, IsoRecord()),
                                        OptionsCommand(0x17)});
         }},
        {"what the entries before a refused one changed", 3,
         {{P1_MAX, 41}, {P2_MAX, 51}, {NETWORK_LINE, 0}, {P1_MIN, 9}},
         ERR_NOT_SUPPORTED,
         [] { return std::vector<Bytes>({Wire(0, 0x93, JMSG_OBJ_SETUP, IsoRecord())}); }},
        {"nothing for a list refused at its first entry", 5, {{P1_MAX, 1}, {LOOPBACK, 0}},
         ERR_INVALID_CHANNEL_ID, [] { return std::vector<Bytes>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        EXPECT_EQ(Set(c.channel, c.list), c.status);
        EXPECT_EQ(Writes(), c.expected());
    }
    // The values the lists left: the later of the two DATA_RATE entries (500000), p1_max 41 from
    // the refused list, and p1_min 0 because P1_MIN was never reached.
    EXPECT_EQ(CANSetup.baud_rate, 500000u);
    EXPECT_EQ(CANSetup.iso15765_block_size, 8);
    EXPECT_EQ(CANSetup.iso15765_separation_time, 2);
    EXPECT_EQ(ISO9141Setup.p1_max, 41);
    EXPECT_EQ(ISO9141Setup.p2_max, 51);
    EXPECT_EQ(ISO9141Setup.p1_min, 0);
    EXPECT_EQ(ISO9141Setup.baud_rate, 9600u);

    // A send that fails ends the call with ERR_FAILED and the text of the
    // entry that first changed what it carried; the rest is not sent.
    Mark();
    // The first write fails, the record first changed by ISO15765_STMIN, so its text is reported.
    // The host still holds DATA_RATE 250000 and LOOPBACK 0, though neither was sent.
    fake::fail_write(fixture::kPort, {1, true});
    EXPECT_EQ(Set(6, {{ISO15765_STMIN, 3}, {DATA_RATE, 250000}, {LOOPBACK, 0}}), ERR_FAILED);
    fake::fail_write(fixture::kPort, {});
    EXPECT_EQ(LastErrorText(), "PassThruIoctl(ISO15765_STMIN) failed");
    EXPECT_EQ(CANSetup.baud_rate, 250000u);
    EXPECT_EQ(loopback_flag, 0u);
}

// The host keeps the new value; the call says the interface may lack it.
TEST_F(Config, FailedSendKeepsTheNewValueAndFails)
{
    struct Case {
        uint32_t channel;
        unsigned long parameter;
        unsigned long value;
        const char* text;
    } const cases[] = {
        {3, DATA_RATE, 9600, "Cannot set ISO9141 DATA_RATE"},
        {6, DATA_RATE, 250000, "Cannot set CAN DATA_RATE"},
        {12, DATA_RATE, 95000, "Cannot set MSCAN DATA_RATE"},
        {13, DATA_RATE, 83300, "Cannot set SWCAN DATA_RATE"},
        {3, TIDLE, 321, "PassThruIoctl(W5/TIDLE) failed"},
        {6, ISO15765_STMIN, 12, "PassThruIoctl(ISO15765_STMIN) failed"},
        {5, LOOPBACK, 1, "Cannot set/clear LOOPBACK option"},
        {5, AUTOMATIC_SUSPEND, 0, "Cannot set/clear AUTOMATIC_SUSPEND option"},
    };
    for (const Case& c : cases) {
        Mark();
        // Only the first write fails; the failure is cleared again before the GET.
        fake::fail_write(fixture::kPort, {1, true});
        EXPECT_EQ(Set(c.channel, {{c.parameter, c.value}}), ERR_FAILED) << c.text;
        fake::fail_write(fixture::kPort, {});
        EXPECT_EQ(LastErrorText(), c.text);
        // GET returns the new value even though it never reached the interface.
        EXPECT_EQ(GetOne(c.channel, c.parameter), c.value) << c.text;
    }
}

TEST_F(Config, FiveBaudModAndJ1962PinsAcceptOnlyTheirOneValue)
{
    // FIVE_BAUD_MOD reads 0 whatever the preset, and the GET goes on to DATA_BITS.
    std::vector<SCONFIG> params = {{FIVE_BAUD_MOD, 5}, {DATA_BITS, 5}};
    ISO9141Setup.data_bits = 8;
    EXPECT_EQ(Get(3, params), STATUS_NOERROR);
    EXPECT_EQ(params[0].Value, 0u);
    EXPECT_EQ(params[1].Value, 8u);

    Mark();
    EXPECT_EQ(Set(4, {{FIVE_BAUD_MOD, 0}}), STATUS_NOERROR);
    // FIVE_BAUD_MOD 1 is refused, so DATA_BITS after it is not stored, and the error text is left
    // as it was.
    EXPECT_EQ(Set(4, {{FIVE_BAUD_MOD, 1}, {DATA_BITS, 7}}), ERR_NOT_SUPPORTED);
    EXPECT_EQ(ISO9141Setup.data_bits, 8);
    EXPECT_EQ(LastErrorText(), "No Error");   // no text of its own

    // 0xFFFF030B is accepted like 0x030B, so in these cases only the low 16 bits count. Nothing is
    // sent for J1962_PINS.
    EXPECT_EQ(Set(12, {{J1962_PINS, 0xFFFF030B}}), STATUS_NOERROR);
    EXPECT_EQ(Set(11, {{J1962_PINS, 0x030B}}), STATUS_NOERROR);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Set(12, {{J1962_PINS, 0x0306}}), ERR_PIN_INVALID);
    EXPECT_EQ(LastErrorText(), "Invalid pins for J1962_PINS");
    EXPECT_TRUE(Writes().empty());
}

TEST_F(Config, EmptyListTracesOnlyTheControl)
{
    // With a count of 0 the null array is accepted; the same null array with a count of 1 is
    // refused in NullConfigListIsRefusedWithNothingChanged.
    SCONFIG_LIST list = {0, nullptr};
    Mark();
    EXPECT_EQ(ZorbIoctl(5, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(ZorbIoctl(5, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(Traces(), std::vector<std::string>({"A PassThruIoctl(5, 1, pInput, pOutput)",
                                                  "A   GET_CONFIG",
                                                  "A PassThruIoctl(5, 2, pInput, pOutput)",
                                                  "A   SET_CONFIG"}));
    EXPECT_TRUE(Writes().empty());
}

TEST_F(Config, NullConfigListIsRefusedWithNothingChanged)
{
    SCONFIG entry = {DATA_RATE, 0};
    // A list that exists but has a null array is refused the same way as a null list.
    SCONFIG_LIST no_array = {1, nullptr};
    struct Case {
        uint32_t control;
        void* input;
        const char* text;
    } const cases[] = {
        {GET_CONFIG, nullptr, "PassThruIoctl GET_CONFIG null parameter"},
        {GET_CONFIG, &no_array, "PassThruIoctl GET_CONFIG null parameter"},
        {SET_CONFIG, nullptr, "PassThruIoctl SET_CONFIG null parameter"},
        {SET_CONFIG, &no_array, "PassThruIoctl SET_CONFIG null parameter"},
    };
    const CAN_SETUP can = CANSetup;
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(ZorbIoctl(5, c.control, c.input, &entry), ERR_NULL_PARAMETER) << c.text;
        std::vector<std::string> traces = Traces();
        // Three traces: the call line, the control's name and the error. No parameter is traced.
        ASSERT_EQ(traces.size(), 3u);
        EXPECT_EQ(traces[1], c.control == GET_CONFIG ? "A   GET_CONFIG" : "A   SET_CONFIG");
        EXPECT_EQ(traces[2], std::string("E ") + c.text);
        EXPECT_TRUE(Writes().empty());
    }
    EXPECT_EQ(memcmp(&can, &CANSetup, sizeof can), 0);
    // The output argument's entry is never written.
    EXPECT_EQ(entry.Value, 0u);
}

TEST_F(Config, UnknownControlWithAndWithoutTheChannelTest)
{
    // Only bit 6 is set, so channel 6 is the only one that counts as connected. Channels 5, 40 and
    // 0xFFFFFFFF fail the channel test, while ChannelID 0 passes the entry.
    ChannelStatus = 1u << 6;
    struct Case {
        uint32_t channel;
        uint32_t control;
        int32_t status;
        const char* text;
    } const cases[] = {
        {6, 0x0B, ERR_NOT_SUPPORTED, "Ioctl function not supported"},
        {6, 0x7777, ERR_NOT_SUPPORTED, "Ioctl function not supported"},
        {0, 0x0B, ERR_NOT_SUPPORTED, "Ioctl function not supported"},
        {5, 0x0B, ERR_DEVICE_NOT_CONNECTED, "PassThruIoctl invalid ChannelID"},
        {5, GET_CONFIG, ERR_DEVICE_NOT_CONNECTED, "PassThruIoctl invalid ChannelID"},
        {40, CLEAR_RX_BUFFER, ERR_DEVICE_NOT_CONNECTED, "PassThruIoctl invalid ChannelID"},
        {0xFFFFFFFF, 0x0B, ERR_DEVICE_NOT_CONNECTED, "PassThruIoctl invalid ChannelID"},
        // Device-level controls skip the channel test, handled or not.
        {5, 0x10500, ERR_NOT_SUPPORTED, "Ioctl function not supported"},
        {99, 0x10005, ERR_NOT_SUPPORTED, "Ioctl function not supported"},
    };
    for (const Case& c : cases) {
        Mark();
        EXPECT_EQ(ZorbIoctl(c.channel, c.control, nullptr, nullptr), c.status)
            << c.channel << " " << c.control;
        EXPECT_EQ(LastErrorText(), c.text) << c.channel << " " << c.control;
        // Two traces: the call line and the error text.
        EXPECT_EQ(Traces().size(), 2u);
        EXPECT_TRUE(Writes().empty());
    }
}

TEST(ConfigWithoutInterface, DeviceNotConnected)
{
    fake::reset();
    fixture::ResetState();
    SCONFIG entry = {LOOPBACK, 1};
    SCONFIG_LIST list = {1, &entry};
    // Calls PassThruIoctl directly with no interface connected. The call is refused before the
    // list is read, so loopback_flag keeps 0.
    EXPECT_EQ(PassThruIoctl(5, SET_CONFIG, &list, nullptr), ERR_DEVICE_NOT_CONNECTED);
    char text[DBG_TEXT_SIZE];
    ZorbGetLastError(text);
    EXPECT_STREQ(text, "PassThruIoctl device not connected");
    EXPECT_EQ(loopback_flag, 0u);
}

}  // namespace
