// Discovery and the connection operations: the Bluetooth path with its module
// commands and waits, the cable scan, the port named to PassThruOpen, the
// version probe and revision read, the one-time message box, PassThruClose.
// The interfaces here are small scripted peers on fake COM ports; every wait
// is read off the virtual clock.
#include "link/discovery.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "diag/connection.h"
#include "link/receive.h"
#include "link/transmit.h"
#include "link/channel_status.h"
#include "include/j2534.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "tests/support/system_reset.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes STOP_MSG = {0x00, 0x00, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes VERSION_REQUEST = {0x00, 0x00, 0xF2, 0x0D, 0x00, 0x00, 0x00, 0x00};
const Bytes REVISION_REQUEST = {0x00, 0x00, 0xF2, 0x08, 0x00, 0x00, 0x00, 0x00};

Bytes Text(const char* s)
{
    return Bytes(s, s + strlen(s));
}

Bytes Wire(uint8_t dev_op, uint8_t flags_type, const Bytes& data)
{
    Bytes out(8 + data.size(), 0);
    out[1] = (uint8_t)data.size();
    out[2] = dev_op;
    out[3] = flags_type;
    std::copy(data.begin(), data.end(), out.begin() + 8);
    return out;
}

// A scripted interface: answers the version and revision requests, or stays
// silent. Records every write with the virtual time it arrived.
struct Interface : fake::PortPeer {
    struct Write {
        uint32_t at;
        Bytes bytes;
    };

    bool answers = true;
    Bytes version_reply = Wire(0xF2, 0x0D, {0x35, 0x3D});
    Bytes revision_reply = Wire(0xF2, 0x08, {0x00, 0x00, 0x05});
    std::vector<Write> log;
    Bytes out;

    void host_wrote(const uint8_t* bytes, size_t count, uint32_t now_ms) override
    {
        Bytes b(bytes, bytes + count);
        log.push_back({now_ms, b});
        if (!answers)
            return;
        if (b == VERSION_REQUEST)
            out.insert(out.end(), version_reply.begin(), version_reply.end());
        else if (b == REVISION_REQUEST)
            out.insert(out.end(), revision_reply.begin(), revision_reply.end());
    }

    size_t device_output(uint8_t* dst, size_t max, uint32_t /*now_ms*/) override
    {
        size_t n = out.size() < max ? out.size() : max;
        if (n == 0)
            return 0;
        memcpy(dst, out.data(), n);
        out.erase(out.begin(), out.begin() + (long)n);
        return n;
    }

    // Time of the first write of exactly these bytes, or -1.
    long TimeOf(const Bytes& b, size_t nth = 0) const
    {
        for (const Write& w : log)
            if (w.bytes == b && nth-- == 0)
                return (long)w.at;
        return -1;
    }

    std::vector<Bytes> Writes() const
    {
        std::vector<Bytes> all;
        for (const Write& w : log)
            all.push_back(w.bytes);
        return all;
    }
};

const char* const DEVICE_KEY = "Vexilor0";

class Discovery : public testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        support::ResetSystemGlobals();
        fake::reg_add_subkey(DEVICE_KEY);
        fake::reg_set_string(DEVICE_KEY, "Name", "Vexilor");
    }

    Interface* AddInterface(unsigned port, bool answers = true)
    {
        peers.push_back(std::make_unique<Interface>());
        peers.back()->answers = answers;
        fake::add_port(port, peers.back().get());
        return peers.back().get();
    }

    void SetBluetooth(uint32_t port)
    {
        fake::reg_set_dword(DEVICE_KEY, "BluetoothPort", port);
        fake::reg_set_string(DEVICE_KEY, "BluetoothID", "0006664ABCDE1234567");
    }

    std::vector<std::unique_ptr<Interface>> peers;
};

TEST_F(Discovery, OpenNamedPortScansOnlyThatPort)
{
    struct {
        const char* name;
        unsigned port;
    } const cases[] = {{"COM7", 7}, {"COM0x0A", 10}, {"COM012", 10}, {"COM3x", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        hCommPort = -1;
        peers.clear();
        for (unsigned p : {c.port + 1, c.port, c.port - 1})
            AddInterface(p);
        unsigned long id = 99;
        EXPECT_EQ(PassThruOpen((void*)c.name, &id), 0);
        EXPECT_EQ(id, c.port);
        EXPECT_EQ(CommPortNum, c.port);
        EXPECT_EQ(fake::open_count(c.port + 1), 0u);
        EXPECT_EQ(fake::open_count(c.port), 1u);
        EXPECT_EQ(fake::open_count(c.port - 1), 0u);
        EXPECT_EQ(fake::baud(c.port), CABLE_BAUD);
        EXPECT_EQ(PassThruClose(id), 0);
        UserSpecifiedCommPort = 0;
    }
}

TEST_F(Discovery, NamedPortThatDoesNotAnswerFailsWithoutScanning)
{
    AddInterface(8);
    AddInterface(7, false);
    unsigned long id = 99;
    EXPECT_EQ(PassThruOpen((void*)"COM7", &id), 8);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(fake::open_count(8), 0u);
    EXPECT_FALSE(fake::port_is_open(7));
    EXPECT_EQ(hCommPort, -1);
}

// Ports that exist but stay silent are probed and closed again; the scan goes
// on downwards to the one that answers.
TEST_F(Discovery, ScanFindsPortBelowSilentOnes)
{
    Interface* high = AddInterface(900, false);
    Interface* mid = AddInterface(17, false);
    Interface* found = AddInterface(3);
    Interface* below = AddInterface(2);
    unsigned long id = 0;
    uint32_t start = fake::now();
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 3u);

    for (Interface* silent : {high, mid}) {
        EXPECT_EQ(silent->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
    }
    EXPECT_FALSE(fake::port_is_open(900));
    EXPECT_FALSE(fake::port_is_open(17));
    EXPECT_TRUE(fake::port_is_open(3));
    EXPECT_EQ(fake::open_count(2), 0u);
    EXPECT_TRUE(below->log.empty());
    EXPECT_EQ(found->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST, REVISION_REQUEST}));
    EXPECT_EQ(PcbRevision, 5);

    // Each silent port costs its two probe pauses and the wait for a reply
    // (a pause and one poll); the port that answers, only its pauses: its
    // replies are taken as soon as they are in.
    EXPECT_GE(fake::now() - start, 2u * (300u + RECEIVE_POLL_MS) + 200u);
    EXPECT_LT(found->TimeOf(REVISION_REQUEST) - found->TimeOf(VERSION_REQUEST), 100);
    EXPECT_EQ(high->TimeOf(VERSION_REQUEST) - high->TimeOf(STOP_MSG), 200);
    EXPECT_GE(mid->TimeOf(STOP_MSG) - high->TimeOf(VERSION_REQUEST), 100);
}

TEST_F(Discovery, NullOrOtherNameScansWholeRange)
{
    for (const char* name : {(const char*)nullptr, "USB1", "com5"}) {
        SCOPED_TRACE(name ? name : "null");
        fake::reset();
        peers.clear();
        hCommPort = -1;
        AddInterface(1000, false);
        AddInterface(640, false);
        AddInterface(1);
        unsigned long id = 0;
        EXPECT_EQ(PassThruOpen((void*)name, &id), 0);
        EXPECT_EQ(id, 1u);
        EXPECT_EQ(fake::open_count(1000), 1u);
        EXPECT_EQ(fake::open_count(640), 1u);
        EXPECT_EQ(fake::open_count(1), 1u);
        EXPECT_EQ(PassThruClose(id), 0);
    }
}

TEST_F(Discovery, EarlierNamedPortStaysForLaterOpens)
{
    AddInterface(9);
    AddInterface(7);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen((void*)"COM7", &id), 0);
    ASSERT_EQ(PassThruClose(id), 0);
    ASSERT_EQ(PassThruOpen((void*)"USB1", &id), 0);
    EXPECT_EQ(id, 7u);
    ASSERT_EQ(PassThruClose(id), 0);
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(fake::open_count(9), 0u);
    // A "COM" name without digits names no port: the whole range again.
    ASSERT_EQ(PassThruClose(id), 0);
    ASSERT_EQ(PassThruOpen((void*)"COM", &id), 0);
    EXPECT_EQ(id, 9u);
}

TEST_F(Discovery, OpenWithoutInterfaceReportsDeviceNotConnected)
{
    unsigned long id = 1234;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 8);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(hCommPort, -1);
    char text[80];
    ASSERT_EQ(PassThruGetLastError(text), 0);
    EXPECT_STREQ(text, "PassThruOpen device not connected");
}

TEST_F(Discovery, OpenWithNullDeviceIdTouchesNoPort)
{
    AddInterface(5);
    EXPECT_EQ(PassThruOpen((void*)"COM5", nullptr), 4);
    EXPECT_STREQ(LastError, "PassThruOpen null pointer to device ID");
    EXPECT_EQ(fake::open_count(5), 0u);
    EXPECT_EQ(UserSpecifiedCommPort, 0u);
}

TEST_F(Discovery, VersionReplyOfSizeThreeIsNotAccepted)
{
    Interface* wrong = AddInterface(6);
    wrong->version_reply = Wire(0xF2, 0x0D, {0x35, 0x3D, 0x00});
    Interface* right = AddInterface(4);
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 4u);
    EXPECT_FALSE(fake::port_is_open(6));
    EXPECT_EQ(wrong->Writes().size(), 2u);   // no revision request
    EXPECT_EQ(right->Writes().size(), 3u);
}

TEST_F(Discovery, ProbeRejectsRepliesThatAreNotVersionReplies)
{
    struct {
        const char* what;
        Bytes reply;
    } const cases[] = {
        {"revision instead of version", Wire(0xF2, 0x08, {0x35, 0x3D})},
        {"memory device", Wire(0xE2, 0x0D, {0x35, 0x3D})},
        {"not a read", Wire(0xF3, 0x0D, {0x35, 0x3D})},
        {"size one", Wire(0xF2, 0x0D, {0x35})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        peers.clear();
        hCommPort = -1;
        AddInterface(2)->version_reply = c.reply;
        unsigned long id = 0;
        EXPECT_EQ(PassThruOpen((void*)"COM2", &id), 8);
    }
}

TEST_F(Discovery, RevisionRequestThatCannotBeSentKeepsRevision)
{
    Interface* dev = AddInterface(3);
    PcbRevision = 9;
    // Writes 1 and 2 are the stop message and version request; every write
    // from the revision request on fails, also after the reopen.
    fake::fail_write(3, {3, true});
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(PcbRevision, 9);
    EXPECT_EQ(dev->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
    EXPECT_NE(hCommPort, -1);
}

// The failed revision write is repaired by a reopen; when that reopen fails
// too, no port is left, and discovery must not report the interface found.
TEST_F(Discovery, RevisionRequestThatLosesThePortFailsTheProbe)
{
    AddInterface(3);
    fake::fail_write(3, {3, true});
    fake::fail_open(3, {2, false});
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen((void*)"COM3", &id), 8);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(hCommPort, -1);
    EXPECT_FALSE(fake::port_is_open(3));
}

TEST_F(Discovery, UnansweredRevisionRequestKeepsRevision)
{
    Interface* dev = AddInterface(3);
    dev->revision_reply.clear();
    PcbRevision = 9;
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(PcbRevision, 9);   // the slot still holds the version reply
}

TEST_F(Discovery, BluetoothSuccessWaitsForTheModule)
{
    SetBluetooth(20);
    Interface* module = AddInterface(20);
    AddInterface(3);
    unsigned long id = 0;
    uint32_t start = fake::now();
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 20u);
    EXPECT_EQ(BluetoothConnected, 1);
    EXPECT_EQ(CommBaudRate, BLUETOOTH_BAUD);
    EXPECT_EQ(fake::baud(20), BLUETOOTH_BAUD);
    EXPECT_STREQ(BluetoothIDString, "0006664ABCDE123");
    EXPECT_EQ(fake::open_count(3), 0u);
    EXPECT_EQ(module->Writes(), (std::vector<Bytes>{Text("$$$"), Text("C\r"), STOP_MSG, VERSION_REQUEST,
                                                    REVISION_REQUEST}));
    long t0 = module->TimeOf(Text("$$$"));
    EXPECT_EQ(t0, (long)start);
    EXPECT_EQ(module->TimeOf(Text("C\r")) - t0, 500);
    EXPECT_EQ(module->TimeOf(STOP_MSG) - t0, 500 + 500 + 8000);
    EXPECT_EQ(module->TimeOf(VERSION_REQUEST) - t0, 500 + 500 + 8000 + 100 + 100);
    // The reply is taken as soon as it is in, not after one more pause.
    EXPECT_LT(module->TimeOf(REVISION_REQUEST) - module->TimeOf(VERSION_REQUEST), 100);
    EXPECT_EQ(PcbRevision, 5);
}

TEST_F(Discovery, BluetoothFailureRestartsModuleThenScansCable)
{
    SetBluetooth(20);
    Interface* module = AddInterface(20, false);
    AddInterface(3);
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(BluetoothConnected, 0);
    EXPECT_EQ(CommBaudRate, CABLE_BAUD);

    std::vector<Bytes> expected = {Text("$$$"), Text("C\r"), STOP_MSG, VERSION_REQUEST,
                                   Text("$$$"), Text("R,1\r"),
                                   STOP_MSG, VERSION_REQUEST};   // probed again by the cable scan
    EXPECT_EQ(module->Writes(), expected);
    EXPECT_EQ(fake::open_count(20), 2u);
    EXPECT_EQ(fake::baud(20), CABLE_BAUD);
    EXPECT_FALSE(fake::port_is_open(20));
    long restart = module->TimeOf(Text("$$$"), 1);
    EXPECT_GE(restart - module->TimeOf(VERSION_REQUEST), 100);
    EXPECT_EQ(module->TimeOf(Text("R,1\r")) - restart, 500);
    EXPECT_GE(module->TimeOf(STOP_MSG, 1) - module->TimeOf(Text("R,1\r")), 5000);
}

TEST_F(Discovery, BluetoothPortThatCannotOpenGoesToCableScan)
{
    SetBluetooth(20);   // no such port
    AddInterface(3);
    unsigned long id = 0;
    uint32_t start = fake::now();
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(BluetoothConnected, 0);
    EXPECT_LT(fake::now() - start, 1000u);   // no module waits
}

TEST_F(Discovery, CloseOnBluetoothLinkRestartsModule)
{
    SetBluetooth(20);
    Interface* module = AddInterface(20);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    ChannelStatus = (1u << CHANNEL_CAN) | (1u << CHANNEL_ISO15765);
    module->log.clear();
    uint32_t start = fake::now();
    EXPECT_EQ(PassThruClose(12345), 0);
    EXPECT_EQ(module->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST, Text("$$$"), Text("R,1\r")}));
    EXPECT_EQ(module->TimeOf(Text("R,1\r")) - module->TimeOf(Text("$$$")), 500);
    EXPECT_GE(fake::now() - start, 5500u);
    EXPECT_FALSE(fake::port_is_open(20));
    EXPECT_EQ(hCommPort, -1);
    EXPECT_EQ(BluetoothConnected, 0);
    EXPECT_EQ(ChannelStatus, 0u);
    EXPECT_EQ(CommPortNum, 20u);
}

TEST_F(Discovery, BluetoothFlagOfALostLinkSendsNoModuleCommandsToCableInterface)
{
    SetBluetooth(20);
    AddInterface(20);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    ASSERT_EQ(BluetoothConnected, 1);

    // The module goes away: the write fails, so does the reopen, and the
    // next operation finds a cable interface instead.
    fake::remove_port(20);
    EXPECT_EQ(JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr, JMSG_SEND_TIMEOUT), 7);
    ASSERT_EQ(hCommPort, -1);
    Interface* cable = AddInterface(3);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    EXPECT_EQ(CommPortNum, 3u);
    EXPECT_EQ(BluetoothConnected, 0);

    cable->log.clear();
    EXPECT_EQ(PassThruClose(id), 0);
    EXPECT_EQ(cable->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
}

// A closed tool leaves the vehicle alone: the interface's stop message goes
// out, and is known taken, before the port closes, so no channel and no
// periodic message runs on.
TEST_F(Discovery, CloseOnCableLinkStopsTheInterfacesChannelsAndClosesThePort)
{
    Interface* dev = AddInterface(3);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    ChannelStatus = 1u << CHANNEL_ISO9141;
    dev->log.clear();
    EXPECT_EQ(PassThruClose(0), 0);
    EXPECT_EQ(dev->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
    EXPECT_FALSE(fake::port_is_open(3));
    EXPECT_EQ(hCommPort, -1);
    EXPECT_EQ(ChannelStatus, 0u);

    // A close with no port open discovers first.
    EXPECT_EQ(PassThruClose(0), 0);
    EXPECT_EQ(fake::open_count(3), 2u);
}

TEST_F(Discovery, CloseWithoutInterfaceFails)
{
    EXPECT_EQ(PassThruClose(0), 8);
    EXPECT_STREQ(LastError, "PassThruClose device not connected");
}

TEST_F(Discovery, CheckConnectionWithPortOpenMakesNoTraffic)
{
    Interface* dev = AddInterface(3);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    dev->log.clear();
    fake::clear_written(3);
    unsigned purges = fake::purge_count(3);
    uint32_t at = fake::now();
    fake::reg_set_dword(DEVICE_KEY, "BluetoothPort", 3);
    EXPECT_EQ(JmsgCheckConnection(), 0);
    EXPECT_TRUE(dev->log.empty());
    EXPECT_TRUE(fake::written(3).empty());
    EXPECT_EQ(fake::purge_count(3), purges);
    EXPECT_EQ(fake::open_count(3), 1u);
    EXPECT_EQ(fake::now(), at);
}

TEST_F(Discovery, FailedDiscoveryLeavesNoPortAndNextCallSearchesAgain)
{
    Interface* dev = AddInterface(3, false);
    EXPECT_EQ(JmsgCheckConnection(), 8);
    EXPECT_EQ(hCommPort, -1);
    dev->answers = true;
    EXPECT_EQ(JmsgCheckConnection(), 0);
    EXPECT_EQ(fake::open_count(3), 2u);
}

TEST_F(Discovery, NotDetectedBoxIsShownOnce)
{
    EXPECT_EQ(JmsgCheckConnection(), 8);
    EXPECT_EQ(JmsgCheckConnection(), 8);
    EXPECT_EQ(fake::message_boxes(), (std::vector<std::string>{"ERROR: Vexilor not detected"}));
    EXPECT_EQ(fNotDetectedPopup, 1u);
}

TEST_F(Discovery, SuppressPopupsShowsNoBox)
{
    fake::reg_set_dword(DEVICE_KEY, "SuppressPopups", 0);   // presence counts, not the value
    EXPECT_EQ(JmsgCheckConnection(), 8);
    EXPECT_EQ(fSuppressPopups, 1u);
    EXPECT_TRUE(fake::message_boxes().empty());
    EXPECT_EQ(fNotDetectedPopup, 0u);
}

TEST_F(Discovery, DebugChannelIsSetUpOnceWhenAllowed)
{
    fake::reg_set_dword(DEVICE_KEY, "Debug", 1);
    fake::debug_listen(true);
    AddInterface(3);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    EXPECT_EQ(wsaStarted, 1u);
    std::vector<std::string> lines = fake::debug_lines();
    bool looked = false;
    for (const std::string& l : lines)
        looked |= l.rfind("D 3 ", 0) == 0 && l.find(" Looking for Vexilor on COM3 port\r\n") != std::string::npos;
    EXPECT_TRUE(looked);

    // A later discovery does not set the channel up again: each line it
    // sends costs one call, and nothing more.
    ASSERT_EQ(PassThruClose(0), 0);
    unsigned calls = fake::socket_calls();
    size_t sent = fake::debug_lines().size();
    ASSERT_EQ(JmsgCheckConnection(), 0);
    EXPECT_GT(fake::debug_lines().size(), sent);
    EXPECT_EQ(fake::socket_calls(), calls + (unsigned)(fake::debug_lines().size() - sent));
}

TEST_F(Discovery, NoSocketCallWithoutDebugSetting)
{
    fake::debug_listen(true);
    AddInterface(3);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    EXPECT_EQ(fake::socket_calls(), 0u);
    EXPECT_EQ(wsaStarted, 0u);
}

TEST_F(Discovery, BluetoothTraceNamesPortAndId)
{
    fake::reg_set_dword(DEVICE_KEY, "Debug", 1);
    fake::debug_listen(true);
    SetBluetooth(20);
    AddInterface(20);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    bool traced = false;
    for (const std::string& l : fake::debug_lines())
        traced |= l.find("Looking for Vexilor on COM20 port (BluetoothID: 0006664ABCDE123)") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST_F(Discovery, ReopenForgetsBytesOfThePreviousPort)
{
    com_buf_len = 5;
    AddInterface(3);
    ASSERT_EQ(JmsgCheckConnection(), 0);
    EXPECT_EQ(com_buf_len, 0u);
}

TEST_F(Discovery, SimulatedInterfaceIsFoundAndItsRevisionRead)
{
    sim::Options options;
    options.revision = 7;
    sim::Device& dev = fake::attach_interface(12, options);
    AddInterface(30, false);
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 12u);
    EXPECT_EQ(PcbRevision, 7);
    EXPECT_EQ(dev.counters().host_messages, 3u);   // stop, version and revision requests
    EXPECT_EQ(PassThruClose(id), 0);
    EXPECT_FALSE(fake::port_is_open(12));
}

TEST_F(Discovery, SimulatedInterfaceBehindBluetoothModule)
{
    SetBluetooth(21);
    sim::Device& dev = fake::attach_interface(21);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 21u);
    EXPECT_EQ(BluetoothConnected, 1);
    EXPECT_EQ(PcbRevision, 2);
    EXPECT_FALSE(dev.module_command_mode());
    uint64_t lines = dev.counters().module_lines;
    EXPECT_GE(lines, 1u);
    ASSERT_EQ(PassThruClose(id), 0);
    EXPECT_GT(dev.counters().module_lines, lines);   // the restart command
    EXPECT_EQ(BluetoothConnected, 0);
}

TEST_F(Discovery, SimulatedInterfaceThatFallsSilentIsNotFound)
{
    sim::Device& dev = fake::attach_interface(12);
    dev.silence();
    unsigned long id = 0;
    EXPECT_EQ(PassThruOpen((void*)"COM12", &id), 8);
    EXPECT_FALSE(fake::port_is_open(12));
}

// --- What the scan and the probe must do that no test above looked at -----------

// The platform calls of a port that say in which order the host wrote and
// purged.
std::vector<std::string> WritesAndPurges(unsigned port)
{
    std::vector<std::string> names;
    for (const fake::PortCall& c : fake::port_calls(port))
        if (c.name == "WriteFile" || c.name == "PurgeComm")
            names.push_back(c.name);
    return names;
}

// The probe drops whatever the stop message shook loose before it asks for
// the version; without the purge a stale reply would pass for the answer.
TEST_F(Discovery, ProbePurgesBetweenTheStopMessageAndTheVersionRequest)
{
    AddInterface(5);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen((void*)"COM5", &id), 0);
    // The open's own purge, stop, purge, version request, revision request.
    EXPECT_EQ(WritesAndPurges(5), (std::vector<std::string>{"PurgeComm", "WriteFile", "PurgeComm",
                                                            "WriteFile", "WriteFile"}));
}

TEST_F(Discovery, BluetoothPathPurgesAfterTheConnectCommand)
{
    SetBluetooth(20);
    AddInterface(20);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    // Open, "$$$", "C\r", the purge after the connect command, then the probe.
    EXPECT_EQ(WritesAndPurges(20),
              (std::vector<std::string>{"PurgeComm", "WriteFile", "WriteFile", "PurgeComm", "WriteFile",
                                        "PurgeComm", "WriteFile", "WriteFile"}));
}

// com_open leaves the handle of a port whose set-up failed after CreateFileA
// for the caller to close: the scan must close it and go on downwards.
TEST_F(Discovery, PortThatFailsHalfWayThroughItsOpenIsClosedAndTheScanGoesOn)
{
    for (fake::Call call : {fake::Call::State, fake::Call::Queues, fake::Call::Timeouts}) {
        SCOPED_TRACE((int)call);
        fake::reset();
        hCommPort = -1;
        peers.clear();
        AddInterface(9);
        AddInterface(8);
        fake::fail(9, call, fake::Fault{1, false});
        unsigned long id = 0;
        EXPECT_EQ(PassThruOpen(nullptr, &id), 0);
        EXPECT_EQ(id, 8u);
        EXPECT_FALSE(fake::port_is_open(9));
        EXPECT_EQ(PassThruClose(id), 0);
        EXPECT_FALSE(fake::port_is_open(8));
    }
}

// A port name converts as a 32-bit strtoul converts it: a sign negates in 32
// bits, so "COM-5" names 0xFFFFFFFB (it used to read as 0xFFFFFFFF).
TEST_F(Discovery, SignedPortNameConvertsAsA32BitStrtoul)
{
    struct {
        const char* name;
        uint32_t port;
    } const cases[] = {
        {"COM-5", 0xFFFFFFFBu}, {"COM-1", 0xFFFFFFFFu},          {"COM-0x10", 0xFFFFFFF0u},
        {"COM+7", 7},           {"COM 12", 12},                  {"COM--5", 0},
        {"COM- 5", 0},          {"COM-4294967296", 0xFFFFFFFFu}, {"COM99999999999", 0xFFFFFFFFu},
        {"COM4294967295", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        hCommPort = -1;
        fake::reg_remove_root();
        UserSpecifiedCommPort = 1234;
        unsigned long id = 0;
        PassThruOpen((void*)c.name, &id);
        EXPECT_EQ(UserSpecifiedCommPort, c.port);
    }
    UserSpecifiedCommPort = 0;
}

// Ports named by their device paths, where the platform has them: the fake
// platform's path ports stand for /dev/ttyUSB0 and the like.
class PathDiscovery : public Discovery {
protected:
    static constexpr const char* PLACES = "~/.vexilor/dosdevices, /dev";

    Interface* AddPathInterface(const std::string& path, bool answers = true)
    {
        peers.push_back(std::make_unique<Interface>());
        peers.back()->answers = answers;
        fake::add_path_port(path, peers.back().get());
        return peers.back().get();
    }

    std::string Opened(const char* name, long expected)
    {
        unsigned long id = 99;
        EXPECT_EQ(PassThruOpen((void*)name, &id), expected);
        char text[80];
        EXPECT_EQ(PassThruGetLastError(text), 0);
        return text;
    }
};

TEST_F(PathDiscovery, OpenByPathOpensOnlyThatDeviceWithAStableId)
{
    fake::set_search_places(PLACES);
    AddInterface(3);
    AddPathInterface("/dev/ttyACM0");
    Interface* usb = AddPathInterface("/dev/ttyUSB0");
    const unsigned port = fake::path_port("/dev/ttyUSB0");
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen((void*)"/dev/ttyUSB0", &id), 0);
    EXPECT_EQ(id, PathDeviceID("/dev/ttyUSB0"));
    EXPECT_NE(id & PATH_DEVICE_ID_BIT, 0u);   // never a COM number
    EXPECT_STREQ(CommPortPath, "/dev/ttyUSB0");
    EXPECT_EQ(CommPortNum, 0u);
    EXPECT_EQ(fake::baud(port), CABLE_BAUD);
    EXPECT_EQ(usb->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST, REVISION_REQUEST}));
    EXPECT_EQ(fake::open_count(3), 0u);
    EXPECT_EQ(fake::open_count(fake::path_port("/dev/ttyACM0")), 0u);
    ASSERT_EQ(PassThruClose(id), 0);
    EXPECT_FALSE(fake::port_is_open(port));

    // The same path the same ID; a later discovery keeps to the path.
    unsigned long again = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &again), 0);
    EXPECT_EQ(again, id);
    ASSERT_EQ(PassThruClose(again), 0);
    ASSERT_EQ(PassThruOpen((void*)"/dev/ttyACM0", &again), 0);
    EXPECT_NE(again, id);
    EXPECT_EQ(again, PathDeviceID("/dev/ttyACM0"));
    // A COM name after a path names the COM port again.
    ASSERT_EQ(PassThruClose(again), 0);
    ASSERT_EQ(PassThruOpen((void*)"COM3", &again), 0);
    EXPECT_EQ(again, 3u);
    EXPECT_STREQ(CommPortPath, "");
}

TEST_F(PathDiscovery, NamedPortThatCannotBeOpenedSaysWhy)
{
    const std::string long_path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI_with_a_longer_serial-if00-port0";
    struct {
        std::string name;
        uint32_t refused;     // 0: the port opens
        bool present;
        bool answers;
        std::string text;
    } const cases[] = {
        {"/dev/ttyUSB0", ERROR_ACCESS_DENIED, true, true,
         "/dev/ttyUSB0: permission denied: add the user to the dialout group"},
        {"/dev/ttyUSB0", ERROR_SHARING_VIOLATION, true, true, "/dev/ttyUSB0: busy: another program has it open"},
        {"/dev/ttyUSB0", 0, false, true, "/dev/ttyUSB0: no such device"},
        {"/dev/ttyUSB0", 0, true, false, "/dev/ttyUSB0: no answer from the interface"},
        {"COM4", ERROR_ACCESS_DENIED, true, true, "COM4: permission denied: add the user to the dialout group"},
        {"COM4", 0, false, true, "COM4: no such device"},
        // A long name is cut from its start, so the text fits 80 characters.
        {long_path, ERROR_ACCESS_DENIED, true, true,
         "..." + long_path.substr(long_path.size() - 22) + ": permission denied: add the user to the dialout group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.text);
        fake::reset();
        support::ResetSystemGlobals();
        peers.clear();
        fake::set_search_places(PLACES);
        AddInterface(3);   // found by a scan, never by a named port
        if (c.present) {
            bool com = c.name.rfind("COM", 0) == 0;
            if (com)
                AddInterface(4, c.answers);
            else
                AddPathInterface(c.name, c.answers);
            unsigned port = com ? 4 : fake::path_port(c.name);
            if (c.refused != 0)
                fake::refuse_open(port, c.refused);
        }
        std::string text = Opened(c.name.c_str(), 8);
        EXPECT_EQ(text, c.text);
        EXPECT_LT(text.size(), 80u);
        EXPECT_EQ(fake::open_count(3), 0u);
        EXPECT_EQ(hCommPort, -1);
    }
}

// Without paths beyond the COM ports (Windows), the texts stay as they were.
TEST_F(PathDiscovery, WithoutPathsTheTextStaysDeviceNotConnected)
{
    AddInterface(4, false);
    EXPECT_EQ(Opened("COM4", 8), "PassThruOpen device not connected");
    EXPECT_EQ(Opened(nullptr, 8), "PassThruOpen device not connected");
}

TEST_F(PathDiscovery, PathTooLongIsRefusedBeforeAnyOpen)
{
    std::string path = "/" + std::string(SERIAL_PATH_SIZE - 1, 'a');
    unsigned long id = 99;
    EXPECT_EQ(PassThruOpen((void*)path.c_str(), &id), 8);
    EXPECT_EQ(id, 0u);
    EXPECT_STREQ(LastError, "PassThruOpen port name too long: a path has at most 4095 characters");
    EXPECT_EQ(fake::last_open().name, "");
    EXPECT_STREQ(UserSpecifiedPath, "");
    // One character less is a name like any other.
    path.pop_back();
    AddPathInterface(path);
    EXPECT_EQ(PassThruOpen((void*)path.c_str(), &id), 0);
    EXPECT_EQ(id, PathDeviceID(path.c_str()));
}

// With no port named: the COM ports as always, then the system's serial
// devices in the platform's order; a busy one is passed over untouched, the
// first that answers is kept and the rest are not opened.
TEST_F(PathDiscovery, ScanTriesSerialDevicesAfterTheComPorts)
{
    fake::set_search_places(PLACES);
    Interface* com5 = AddInterface(5, false);
    Interface* by_id = AddPathInterface("/dev/serial/by-id/usb-silent", false);
    Interface* busy = AddPathInterface("/dev/ttyUSB0");
    fake::refuse_open(fake::path_port("/dev/ttyUSB0"), ERROR_SHARING_VIOLATION);
    Interface* found = AddPathInterface("/dev/ttyACM0");
    Interface* after = AddPathInterface("/dev/ttyACM1");
    fake::set_serial_devices({"/dev/serial/by-id/usb-silent", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyACM1"});
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, PathDeviceID("/dev/ttyACM0"));
    EXPECT_EQ(com5->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
    EXPECT_EQ(by_id->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST}));
    EXPECT_LT(com5->TimeOf(STOP_MSG), by_id->TimeOf(STOP_MSG));
    EXPECT_TRUE(busy->log.empty());
    EXPECT_EQ(found->Writes(), (std::vector<Bytes>{STOP_MSG, VERSION_REQUEST, REVISION_REQUEST}));
    EXPECT_TRUE(after->log.empty());
    EXPECT_EQ(fake::open_count(fake::path_port("/dev/ttyACM1")), 0u);
    EXPECT_EQ(PcbRevision, 5);
}

TEST_F(PathDiscovery, NamedComPortLooksNowhereElse)
{
    fake::set_search_places(PLACES);
    AddPathInterface("/dev/ttyUSB0");
    fake::set_serial_devices({"/dev/ttyUSB0"});
    EXPECT_EQ(Opened("COM7", 8), "COM7: no such device");
    EXPECT_EQ(fake::open_count(fake::path_port("/dev/ttyUSB0")), 0u);
}

TEST_F(PathDiscovery, NothingFoundSaysWhereDiscoveryLooked)
{
    fake::set_search_places(PLACES);
    EXPECT_EQ(Opened(nullptr, 8), "Vexilor not found in ~/.vexilor/dosdevices, /dev; no port there");

    AddInterface(3, false);
    AddPathInterface("/dev/ttyUSB0", false);
    fake::set_serial_devices({"/dev/ttyUSB0", "/dev/ttyUSB9"});   // the second has gone
    EXPECT_EQ(Opened(nullptr, 8), "Vexilor not found in ~/.vexilor/dosdevices, /dev; tried COM3, ttyUSB0");

    // A device the user may not open is the first thing to tell.
    AddPathInterface("/dev/ttyACM0");
    fake::refuse_open(fake::path_port("/dev/ttyACM0"), ERROR_ACCESS_DENIED);
    fake::set_serial_devices({"/dev/ttyUSB0", "/dev/ttyACM0"});
    EXPECT_EQ(Opened(nullptr, 8), "/dev/ttyACM0: permission denied: add the user to the dialout group");
}

TEST_F(PathDiscovery, WhereItLookedFitsAnErrorBufferHowLongTheNamesAre)
{
    const std::string places = "/tmp/a-rather-long-folder-name.abcdef/dosdevices, /tmp/a-rather-long-folder-name.abcdef/by-id, "
                               "/tmp/a-rather-long-folder-name.abcdef/dev";
    fake::set_search_places(places);
    fake::reg_set_dword(DEVICE_KEY, "Debug", 1);
    fake::debug_listen(true);
    std::vector<std::string> devices;
    for (int i = 0; i < 12; ++i) {
        devices.push_back("/dev/serial/by-id/usb-Vendor_Serial_Adapter_" + std::to_string(i) + "-if00-port0");
        AddPathInterface(devices.back(), false);
    }
    fake::set_serial_devices(devices);
    std::string text = Opened(nullptr, 8);
    EXPECT_LT(text.size(), 80u);
    EXPECT_EQ(text.rfind("Vexilor not found in ...", 0), 0u) << text;
    EXPECT_NE(text.find("/dev; tried usb-Vendor_Serial"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 3), "...");
    // The trace has as much as a line holds.
    bool whole = false;
    for (const std::string& l : fake::debug_lines())
        whole |= l.find("Vexilor not found in " + places + "; tried usb-Vendor_Serial_Adapter_0-if00-port0, ") !=
                 std::string::npos;
    EXPECT_TRUE(whole);
}

TEST_F(PathDiscovery, RegisteredCablePortIsTriedFirst)
{
    struct {
        const char* value;
        uint32_t number;       // 0: set as text
        unsigned long id;      // the port found
    } const cases[] = {
        {"/dev/ttyUSB3", 0, 0},
        {"COM12", 0, 12},
        {"com12", 0, 12},
        {nullptr, 12, 12},
        {"/dev/ttyUSB4", 0, 20},    // nothing there: Bluetooth and the scan as always
        {"COM012", 0, 20},          // not a port name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "12");
        fake::reset();
        support::ResetSystemGlobals();
        peers.clear();
        fake::reg_set_string(DEVICE_KEY, "Name", "Vexilor");
        fake::set_search_places(PLACES);
        if (c.value != nullptr)
            fake::reg_set_string(DEVICE_KEY, "COM-PORT", c.value);
        else
            fake::reg_set_dword(DEVICE_KEY, "COM-PORT", c.number);
        SetBluetooth(20);
        Interface* bluetooth = AddInterface(20);
        AddInterface(900);
        AddInterface(12);
        AddPathInterface("/dev/ttyUSB3");
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
        EXPECT_EQ(id, c.id != 0 ? c.id : PathDeviceID("/dev/ttyUSB3"));
        EXPECT_EQ(CommBaudRate, id == 20 ? BLUETOOTH_BAUD : CABLE_BAUD);
        if (c.id != 20) {
            EXPECT_TRUE(bluetooth->log.empty());
        }
    }
}

// Without device paths (Windows) the registry is not asked for COM-PORT.
TEST_F(PathDiscovery, RegisteredCablePortOnlyWhereThePlatformHasPaths)
{
    fake::reg_set_string(DEVICE_KEY, "COM-PORT", "COM12");
    AddInterface(900);
    AddInterface(12);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, 900u);
}

TEST_F(PathDiscovery, BluetoothPortGivenAsPath)
{
    fake::reg_set_string(DEVICE_KEY, "BluetoothPort", "/dev/rfcomm0");
    fake::reg_set_string(DEVICE_KEY, "BluetoothID", "0006664ABCDE");
    fake::reg_set_dword(DEVICE_KEY, "Debug", 1);
    fake::debug_listen(true);
    Interface* module = AddPathInterface("/dev/rfcomm0");
    AddInterface(3);
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &id), 0);
    EXPECT_EQ(id, PathDeviceID("/dev/rfcomm0"));
    EXPECT_EQ(BluetoothConnected, 1);
    EXPECT_EQ(fake::baud(fake::path_port("/dev/rfcomm0")), BLUETOOTH_BAUD);
    EXPECT_EQ(module->log.at(0).bytes, Text("$$$"));
    EXPECT_EQ(fake::open_count(3), 0u);
    bool traced = false;
    for (const std::string& l : fake::debug_lines())
        traced |= l.find("D 0 ") == 0 && l.find("Looking for Vexilor on /dev/rfcomm0 (BluetoothID: 0006664ABCDE)") !=
                                             std::string::npos;
    EXPECT_TRUE(traced);
    ASSERT_EQ(PassThruClose(id), 0);
    EXPECT_EQ(BluetoothConnected, 0);
}

// What the trace and READ_PORT_NAME show: a COM port with the device behind
// it where the platform knows one, a path as it is.
TEST_F(PathDiscovery, PortNameShowsTheComNameAndItsDevice)
{
    fake::reg_set_dword(DEVICE_KEY, "Debug", 1);
    fake::debug_listen(true);
    AddInterface(3);
    fake::set_port_path(3, "/dev/serial/by-id/usb-Vexilor-if00");
    ASSERT_EQ(JmsgCheckConnection(), 0);
    char name[128];
    ASSERT_TRUE(JmsgPortName(name, sizeof name));
    EXPECT_STREQ(name, "COM3 (/dev/serial/by-id/usb-Vexilor-if00)");
    EXPECT_FALSE(JmsgPortName(name, 10));
    bool traced = false;
    for (const std::string& l : fake::debug_lines())
        traced |= l.find("D 3 ") == 0 &&
                  l.find("Looking for Vexilor on COM3 port (/dev/serial/by-id/usb-Vexilor-if00)\r\n") != std::string::npos;
    EXPECT_TRUE(traced);
    ASSERT_EQ(PassThruClose(0), 0);

    AddPathInterface("/dev/ttyUSB0");
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen((void*)"/dev/ttyUSB0", &id), 0);
    ASSERT_TRUE(JmsgPortName(name, sizeof name));
    EXPECT_STREQ(name, "/dev/ttyUSB0");
}

// A write that fails reopens the port in use: the path, not a COM number.
TEST_F(PathDiscovery, FailedWriteReopensThePathPort)
{
    AddPathInterface("/dev/ttyUSB0");
    const unsigned port = fake::path_port("/dev/ttyUSB0");
    unsigned long id = 0;
    ASSERT_EQ(PassThruOpen((void*)"/dev/ttyUSB0", &id), 0);
    fake::fail_write(port, fake::Fault{1, false});
    EXPECT_EQ(JmsgSendCmd(JMSG_DEVICE_SYS, JMSG_DEV_READ, JMSG_OBJ_VERSION, 0, nullptr, JMSG_SEND_TIMEOUT), 0);
    EXPECT_EQ(fake::open_count(port), 2u);
    EXPECT_TRUE(fake::port_is_open(port));
}

}  // namespace
