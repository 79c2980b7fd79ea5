// The 04.04 forms of open, close, connect and the version read: the device
// ID checked against the open device, the baud rate applied as the
// channel's DATA_RATE, and the versions read without an update. An
// interface simulated on COM7 of the fake platform.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "passthru/channels.h"
#include "passthru/config.h"
#include "passthru0404/channel_ops.h"
#include "passthru0404/device.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"

namespace {

constexpr unsigned kPort = 7;
constexpr uint8_t kRevision = 5;

class Device0404 : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        hCommPort = -1;
        ChannelStatus = 0;
        UserSpecifiedCommPort = 0;
        CANSetup = MSCANSetup = SWCANSetup = CAN_SETUP{};
        OpenDeviceID = 0;
        sim::Options o;
        o.major = 53;
        o.minor = 60;
        o.revision = kRevision;
        dev = &fake::attach_interface(kPort, o);
        dev->set_trace([this](sim::TraceKind kind, uint32_t, const std::vector<uint8_t>& bytes,
                              const std::string&) {
            sim::Message m;
            if (kind == sim::TraceKind::host && sim::decode(bytes.data(), bytes.size(), &m))
                sent.push_back(m);
        });
    }

    void Open()
    {
        uint32_t id = 0;
        ASSERT_EQ(Open0404("COM7", &id), STATUS_NOERROR);
        ASSERT_EQ(id, kPort);
        sent.clear();
    }

    // The CAN setup records sent to the high-speed bus, by their rate.
    std::vector<uint32_t> CanSetupRatesSent() const
    {
        std::vector<uint32_t> rates;
        for (const sim::Message& m : sent)
            if (m.dev_op == (uint8_t)((uint8_t)JMSG_DEVICE_CAN | (uint8_t)JMSG_DEV_WRITE) &&
                jmsg_object(m.flags_type) == JMSG_OBJ_SETUP && m.data.size() >= 4)
                rates.push_back(m.data[0] | m.data[1] << 8 | m.data[2] << 16 |
                                (uint32_t)m.data[3] << 24);
        return rates;
    }

    sim::Device* dev = nullptr;
    std::vector<sim::Message> sent;
};

TEST_F(Device0404, DeviceIdMustNameTheOpenDevice)
{
    uint32_t channel = 0;
    char fw[80], dll[80], api[80];
    // Nothing open yet: every ID is wrong, and nothing reaches the port.
    EXPECT_EQ(Connect0404(kPort, CAN, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    EXPECT_STREQ(LastError, "PassThruConnect invalid DeviceID");
    EXPECT_EQ(fake::open_count(kPort), 0u);

    Open();
    struct Case {
        const char* name;
        int32_t (*call)(uint32_t id);
    };
    static char* f = fw;
    static char* d = dll;
    static char* a = api;
    const Case cases[] = {
        {"PassThruConnect", [](uint32_t id) {
             uint32_t ch = 0;
             return Connect0404(id, CAN, 0, 500000, &ch);
         }},
        {"PassThruReadVersion", [](uint32_t id) { return ReadVersion0404(id, f, d, a); }},
        {"PassThruClose", [](uint32_t id) { return Close0404(id); }},
    };
    for (const Case& c : cases) {
        for (uint32_t wrong : {0u, kPort - 1, kPort + 1, 0xFFFFFFFFu}) {
            EXPECT_EQ(c.call(wrong), ERR_INVALID_DEVICE_ID) << c.name << " " << wrong;
            EXPECT_EQ(std::string(LastError), std::string(c.name) + " invalid DeviceID");
        }
    }
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fake::port_is_open(kPort));
    EXPECT_EQ(ChannelStatus, 0u);

    EXPECT_EQ(Close0404(kPort), STATUS_NOERROR);
    EXPECT_FALSE(fake::port_is_open(kPort));
    EXPECT_EQ(Close0404(kPort), ERR_INVALID_DEVICE_ID);   // closed: the ID is gone
}

// Before the open and after the close a device ID names nothing: the calls
// that take one are refused without a discovery; an open device is not
// opened twice.
TEST_F(Device0404, NoDeviceCallOpensThePort)
{
    unsigned long mv = 0;
    for (uint32_t id : {0u, kPort}) {
        EXPECT_EQ(Ioctl0404(id, READ_VBATT, nullptr, &mv), ERR_INVALID_DEVICE_ID);
        EXPECT_EQ(Ioctl0404(id, READ_PROG_VOLTAGE, nullptr, &mv), ERR_INVALID_DEVICE_ID);
        EXPECT_EQ(Ioctl0404(id, READ_BOARD_REVISION, nullptr, &mv), ERR_INVALID_DEVICE_ID);
    }
    uint32_t count = 1;
    PASSTHRU_MSG msg = {};
    EXPECT_EQ(ReadMsgs0404(6, &msg, &count, 0), ERR_INVALID_CHANNEL_ID);
    EXPECT_STREQ(LastError, "PassThruReadMsgs invalid ChannelID");
    EXPECT_EQ(fake::open_count(kPort), 0u);

    Open();
    uint32_t id = 0;
    EXPECT_EQ(Open0404("COM7", &id), ERR_DEVICE_IN_USE);
    EXPECT_EQ(OpenDeviceID, kPort);
    EXPECT_EQ(Ioctl0404(kPort, READ_VBATT, nullptr, &mv), STATUS_NOERROR);
    EXPECT_EQ(Close0404(kPort), STATUS_NOERROR);
    unsigned opens = fake::open_count(kPort);
    EXPECT_EQ(Ioctl0404(kPort, READ_VBATT, nullptr, &mv), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(fake::open_count(kPort), opens);
    EXPECT_FALSE(fake::port_is_open(kPort));
}

// The board revision is the one the interface reported when it was found,
// given without traffic; another device ID or a missing output is refused.
TEST_F(Device0404, BoardRevisionIsTheOneReadWhenTheInterfaceWasFound)
{
    Open();
    unsigned long revision = 0;
    EXPECT_EQ(Ioctl0404(kPort, READ_BOARD_REVISION, nullptr, &revision), STATUS_NOERROR);
    EXPECT_EQ(revision, kRevision);
    EXPECT_EQ(Ioctl0404(kPort + 1, READ_BOARD_REVISION, nullptr, &revision), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(Ioctl0404(kPort, READ_BOARD_REVISION, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_STREQ(LastError, "PassThruIoctl null parameter");
    EXPECT_TRUE(sent.empty());
}

// The port's name, for the user to see, without traffic; a buffer too small
// for it is refused without a byte written past its room.
TEST_F(Device0404, PortNameIsTheOpenPorts)
{
    Open();
    unsigned char text[32];
    memset(text, '#', sizeof text);
    SBYTE_ARRAY bytes = {sizeof text, text};
    EXPECT_EQ(Ioctl0404(kPort, READ_PORT_NAME, nullptr, &bytes), STATUS_NOERROR);
    EXPECT_STREQ((const char*)text, "COM7");
    EXPECT_EQ(bytes.NumOfBytes, 5u);
    memset(text, '#', sizeof text);
    bytes.NumOfBytes = 4;
    EXPECT_EQ(Ioctl0404(kPort, READ_PORT_NAME, nullptr, &bytes), ERR_EXCEEDED_LIMIT);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(Ioctl0404(kPort + 1, READ_PORT_NAME, nullptr, &bytes), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(Ioctl0404(kPort, READ_PORT_NAME, nullptr, nullptr), ERR_NULL_PARAMETER);
    EXPECT_TRUE(sent.empty());
}

// The rate goes out in the setup record; when it cannot (the write fails,
// and again after the reopen) the channel is not connected.
TEST_F(Device0404, RateThatCannotBeSentConnectsNothing)
{
    Open();
    uint32_t channel = 77;
    fake::fail_write(kPort, {2, true});   // the start goes out, the setup does not
    EXPECT_EQ(Connect0404(kPort, CAN, 0, 250000, &channel), ERR_FAILED);
    fake::fail_write(kPort, {});
    EXPECT_EQ(channel, 0u);
    EXPECT_EQ(ChannelStatus, 0u);
    EXPECT_STREQ(LastError, "Cannot set CAN DATA_RATE");
}

TEST_F(Device0404, FailedOpenForgetsTheDevice)
{
    Open();
    EXPECT_EQ(Close0404(kPort), STATUS_NOERROR);
    fake::unplug_interface(kPort);
    uint32_t id = 99;
    EXPECT_EQ(Open0404("COM7", &id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(OpenDeviceID, 0u);
}

// The rate is set and sent; the channel's GET_CONFIG sees it.
TEST_F(Device0404, BaudRateBecomesTheChannelsDataRate)
{
    Open();
    uint32_t channel = 0;
    ASSERT_EQ(Connect0404(kPort, ISO15765, 0, 250000, &channel), STATUS_NOERROR);
    EXPECT_EQ(channel, 6u);
    EXPECT_EQ(CANSetup.baud_rate, 250000u);
    EXPECT_EQ(CanSetupRatesSent(), std::vector<uint32_t>{250000u});
    SCONFIG rate = {DATA_RATE, 0};
    SCONFIG_LIST list = {1, &rate};
    ASSERT_EQ(ZorbIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(rate.Value, 250000u);
}

// Connect writes its defaults (500000 here) into the host's record without
// sending them, so after a channel at 250000 the interface would stay at
// 250000 and hear nothing on a 500000 bus had the front end trusted the
// record.
TEST_F(Device0404, DefaultRateAfterAnotherRateIsSentAgain)
{
    Open();
    uint32_t channel = 0;
    ASSERT_EQ(Connect0404(kPort, CAN, 0, 250000, &channel), STATUS_NOERROR);
    ASSERT_EQ(ZorbDisconnect(channel), STATUS_NOERROR);
    sent.clear();
    ASSERT_EQ(Connect0404(kPort, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    EXPECT_EQ(CanSetupRatesSent(), std::vector<uint32_t>{500000u});
}

// A J2534-2 application connects single-wire CAN at its nominal 33333: the
// interface was given 33333 while the bus runs 33300 (what GET_CONFIG
// reports), and heard nothing.
TEST_F(Device0404, SingleWireNominalRateWasSentAsItIs)
{
    // The J2534-2 protocol IDs (include/j2534_0404.h, which this test cannot
    // include beside the system's header).
    const uint32_t ISO15765_PS = 0x8005, SW_ISO15765_PS = 0x8007, SW_CAN_PS = 0x8008;
    Open();
    struct Case {
        uint32_t protocol, rate, sent;
    } const cases[] = {
        {SW_ISO15765_PS, 33333, 33300}, {SW_CAN_PS, 33333, 33300}, {SW_CAN_PS, 33300, 33300},
        {SW_ISO15765_PS, 83333, 83333}, {ISO15765_PS, 83333, 83333}, {CAN, 500000, 500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.protocol << std::dec << " at " << c.rate);
        sent.clear();
        uint32_t channel = 0;
        ASSERT_EQ(Connect0404(kPort, c.protocol, 0, c.rate, &channel), STATUS_NOERROR);
        std::vector<uint32_t> rates;
        for (const sim::Message& m : sent)
            if ((m.dev_op & 0x0F) == JMSG_DEV_WRITE && jmsg_object(m.flags_type) == JMSG_OBJ_SETUP &&
                m.data.size() >= 4)
                rates.push_back(m.data[0] | m.data[1] << 8 | m.data[2] << 16 | (uint32_t)m.data[3] << 24);
        EXPECT_EQ(rates, std::vector<uint32_t>{c.sent});
        SCONFIG rate = {DATA_RATE, 0};
        SCONFIG_LIST list = {1, &rate};
        ASSERT_EQ(ZorbIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
        EXPECT_EQ(rate.Value, c.sent);
        ASSERT_EQ(ZorbDisconnect(channel), STATUS_NOERROR);
    }
}

TEST_F(Device0404, RateTheLineDoesNotRunConnectsNothing)
{
    Open();
    for (uint32_t rate : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        uint32_t channel = 77;
        EXPECT_EQ(Connect0404(kPort, CAN, 0, rate, &channel), ERR_INVALID_BAUDRATE);
        EXPECT_EQ(channel, 0u);
        EXPECT_EQ(LastError, "PassThruConnect invalid BaudRate (" + std::to_string(rate) + ")");
    }
    EXPECT_EQ(ChannelStatus, 0u);
    EXPECT_TRUE(sent.empty());
}

// The interface runs 53.60, older than the carried image: reported as it is.
TEST_F(Device0404, VersionsAreReadWithoutUpdate)
{
    Open();
    char fw[80] = "", dll[80] = "", api[80] = "";
    EXPECT_EQ(ReadVersion0404(kPort, fw, dll, api), STATUS_NOERROR);
    EXPECT_STREQ(fw, "53.60");
    EXPECT_STREQ(dll, "02.49");
    EXPECT_STREQ(api, "04.04");
    ASSERT_EQ(sent.size(), 1u);   // the version request alone
    EXPECT_FALSE(dev->update_mode());
    EXPECT_EQ(dev->image().updates, 0u);

    sent.clear();
    char untouched[80] = "x";
    EXPECT_EQ(ReadVersion0404(kPort, fw, dll, nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(ReadVersion0404(kPort, nullptr, dll, untouched), ERR_NULL_PARAMETER);
    EXPECT_STREQ(untouched, "x");
    EXPECT_TRUE(sent.empty());
}

}  // namespace
