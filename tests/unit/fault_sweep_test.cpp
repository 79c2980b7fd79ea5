// Fault sweeps of the operations that write to the link (discovery, the
// update, connect and disconnect, filters, periodic messages, write, the
// controls, the programming voltage, memory): the operation runs
// again and again against a simulated interface, with the Nth call of one
// kind on the interface's port failing (N = 1, 2, ...) until a run passes
// without the fault firing. Every run must end in a status the operation
// allows, within its stated waits, with the host's state as that status says:
// a port held exactly when the operation reports one, and a success only when
// the interface really answered what the operation reports.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "diag/dbgmsg.h"
#include "include/j2534.h"
#include "link/channel_status.h"
#include "diag/connection.h"
#include "link/filter_table.h"
#include "link/receive.h"
#include "passthru/channels.h"
#include "passthru/periodic.h"
#include "sim/crc32.h"
#include "sim/device.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"
#include "tests/unit/passthru_fixture.h"
#include "updater/read_version.h"
#include "updater/version.h"

namespace {

constexpr unsigned kPort = 7;
constexpr int kSweepLimit = 2000;   // a sweep that needs more runs has lost its way
const char kDeviceKey[] = "Vexilor0";

// Discovery's longest way to a result with one fault: the Bluetooth path
// (500 + 500 + 8000 ms, the probe, 5500 ms of module restart), then the cable
// scan's probe of the port with its reopen. Loose: a hang is what it catches.
constexpr uint32_t kDiscoveryLimitMs = 9100 + 5500 + 5 * 1000;
// The update's waits: update mode, the finish wait, two version windows, and
// a reopen's probe waits.
constexpr uint32_t kUpdateLimitMs = 500 + 6425 + 2 * 5000 + 2000;

// How many calls of a kind the port has seen, failed ones included.
unsigned CallsOf(fake::Call call)
{
    unsigned n = 0;
    for (const fake::PortCall& c : fake::port_calls(kPort)) {
        bool match = false;
        switch (call) {
        case fake::Call::Open: match = c.name == "CreateFileA"; break;
        case fake::Call::Write: match = c.name == "WriteFile"; break;
        case fake::Call::State: match = c.name == "GetCommState" || c.name == "SetCommState"; break;
        case fake::Call::Queues: match = c.name == "SetupComm"; break;
        default: break;
        }
        n += match ? 1 : 0;
    }
    return n;
}

const char* Name(fake::Call call)
{
    switch (call) {
    case fake::Call::Open: return "open";
    case fake::Call::Write: return "write";
    case fake::Call::State: return "state";
    case fake::Call::Queues: return "queues";
    default: return "?";
    }
}

sim::Device& FreshInterface(uint8_t minor, bool bluetooth)
{
    fake::reset();
    // The globals the operations fill, as a fresh process has them.
    fixture::ResetState();
    fake::reg_add_subkey(kDeviceKey);
    fake::reg_set_string(kDeviceKey, "Name", "Vexilor");
    fake::reg_set_dword(kDeviceKey, "SuppressPopups", 1);
    if (bluetooth) {
        fake::reg_set_dword(kDeviceKey, "BluetoothPort", kPort);
        fake::reg_set_string(kDeviceKey, "BluetoothID", "0006664ABCDE");
    }
    sim::Options o;
    o.major = FW_MAJOR_VERSION;
    o.minor = minor;
    o.new_major = FW_MAJOR_VERSION;
    o.new_minor = FW_MINOR_VERSION;
    o.check_image_crc = true;
    o.image_crc = sim::crc32_ieee(application_program, application_program_size);
    o.image_size = application_program_size;
    return fake::attach_interface(kPort, o);
}

// Discovery through PassThruOpen: 0 with the interface's port held, or 8
// with no port held at all (a half-open port closed again).
void SweepDiscovery(fake::Call call, bool bluetooth)
{
    for (int n = 1; n <= kSweepLimit; ++n) {
        SCOPED_TRACE(std::string(bluetooth ? "Bluetooth, " : "cable, ") + "failing " + Name(call) + " " +
                     std::to_string(n));
        FreshInterface(FW_MINOR_VERSION, bluetooth);
        fake::fail(kPort, call, fake::Fault{n, false});
        unsigned long id = 0xDEAD;
        uint32_t start = fake::now();
        long result = PassThruOpen(nullptr, &id);
        ASSERT_LE(fake::now() - start, kDiscoveryLimitMs);
        ASSERT_TRUE(result == STATUS_NOERROR || result == ERR_DEVICE_NOT_CONNECTED) << result;
        if (result == STATUS_NOERROR) {
            ASSERT_EQ(id, kPort);
            ASSERT_NE(hCommPort, -1);
            ASSERT_TRUE(fake::port_is_open(kPort));
            // Behind the module, or found again by the cable scan at its rate.
            ASSERT_TRUE(bluetooth || BluetoothConnected == 0);
            ASSERT_EQ(CommBaudRate, BluetoothConnected ? BLUETOOTH_BAUD : CABLE_BAUD);
        } else {
            ASSERT_EQ(id, 0u);
            ASSERT_EQ(hCommPort, -1);
            ASSERT_FALSE(fake::port_is_open(kPort));
            ASSERT_EQ(BluetoothConnected, 0u);
        }
        if (CallsOf(call) < (unsigned)n)
            return;   // the fault never fired: every call of the kind has been failed once
    }
    FAIL() << "the sweep did not end";
}

TEST(FaultSweep, DiscoveryOnTheCable)
{
    for (fake::Call call : {fake::Call::Open, fake::Call::Write, fake::Call::State, fake::Call::Queues})
        SweepDiscovery(call, false);
}

TEST(FaultSweep, DiscoveryBehindTheBluetoothModule)
{
    for (fake::Call call : {fake::Call::Open, fake::Call::Write, fake::Call::State, fake::Call::Queues})
        SweepDiscovery(call, true);
}

// The update of an interface at 53.60 found beforehand. Each write of the
// whole procedure fails once in turn (every write near the start and the
// end, every 7th block in between, as each run moves the whole image); with `lose_port` the reopen after the failed write fails too. A
// success must mean the interface answered with the version the texts and
// numbers give; a failure names the step; the port is held or not as the
// link left it, never half.
void SweepUpdate(bool lose_port)
{
    const uint32_t blocks = UpdateBlockCount(application_program_size);
    const int writes = (int)blocks + 5;   // version, mode, blocks, finish, version, revision
    int runs = 0;
    for (int n = 1; n <= writes + 1; ++n) {
        bool edge = n <= 8 || n >= writes - 8;
        if (!edge && n % 7 != 0)
            continue;
        ++runs;
        SCOPED_TRACE(std::string("failing write ") + std::to_string(n) +
                     (lose_port ? " and the reopen" : ""));
        sim::Device& dev = FreshInterface((uint8_t)(FW_MINOR_VERSION - 1), false);
        unsigned long id = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &id), STATUS_NOERROR);
        unsigned writes_before = CallsOf(fake::Call::Write);
        unsigned opens_before = CallsOf(fake::Call::Open);
        fake::fail_write(kPort, fake::Fault{n, false});
        if (lose_port)
            fake::fail_open(kPort, fake::Fault{1, false});

        char fw[80] = "", dll[80] = "", api[80] = "";
        uint32_t start = fake::now();
        long result = PassThruReadVersion(fw, dll, api);
        ASSERT_LE(fake::now() - start, kUpdateLimitMs);
        ASSERT_TRUE(result == STATUS_NOERROR || result == ERR_FAILED) << result;
        if (result == STATUS_NOERROR) {
            char running[16];
            snprintf(running, sizeof running, "%02u.%02u", (unsigned)dev.major(), (unsigned)dev.minor());
            ASSERT_STREQ(fw, running);
            ASSERT_EQ(LastVersionRead.failed_step, (uint32_t)VERSION_STEP_NONE);
            ASSERT_TRUE(LastVersionRead.version_known);
            ASSERT_EQ(LastVersionRead.major, dev.major());
            ASSERT_EQ(LastVersionRead.minor, dev.minor());
        } else {
            ASSERT_NE(LastVersionRead.failed_step, (uint32_t)VERSION_STEP_NONE);
        }
        ASSERT_EQ(hCommPort != -1, fake::port_is_open(kPort));
        bool fired = CallsOf(fake::Call::Write) - writes_before >= (unsigned)n;
        if (lose_port && fired) {
            ASSERT_GT(CallsOf(fake::Call::Open), opens_before);
        }
        if (!fired) {
            EXPECT_EQ(result, STATUS_NOERROR);
            EXPECT_STREQ(fw, "53.61");
            ASSERT_GT(runs, 10);
            return;
        }
    }
    FAIL() << "every write failed and the sweep did not end";
}

TEST(FaultSweep, UpdateWithAFailingWrite) { SweepUpdate(false); }
TEST(FaultSweep, UpdateWithAFailingWriteAndReopen) { SweepUpdate(true); }

// --- The channel operations ------------------------------------------------------

constexpr uint32_t kCan = 5;
// A link operation's own waits are a few seconds at most (a write's
// completion window, a reply's); a rediscovery after a lost port adds the
// scan of one named port.
constexpr uint32_t kChannelOpLimitMs = 15000;

PASSTHRU_MSG CanMsg(uint8_t last)
{
    PASSTHRU_MSG m;
    memset(&m, 0, sizeof m);
    m.ProtocolID = CAN;
    m.DataSize = 6;
    const uint8_t bytes[6] = {0x00, 0x00, 0x07, 0xE0, 0x01, last};
    memcpy(m.Data, bytes, sizeof bytes);
    return m;
}

int FilterSlotsInUse()
{
    int n = 0;
    for (uint32_t slot = 0; slot < FILTER_SLOTS; ++slot)
        n += jmsg_filter_mask_msg[slot].size != 0 ? 1 : 0;
    return n;
}

int PeriodicSlotsInUse()
{
    int n = 0;
    for (uint32_t slot = 0; slot < PERIODIC_SLOTS; ++slot)
        n += jmsg_periodic_msg[slot].size != 0 ? 1 : 0;
    return n;
}

// One operation under the sweep: what is set up first (without faults), the
// call, and what its result promises of the host's tables.
struct ChannelOp {
    const char* name;
    std::function<void()> setup;
    std::function<long()> call;
    std::function<void(long)> check;
};

unsigned long g_filter_id = 0;
unsigned long g_periodic_id = 0;

void StartPassFilter()
{
    PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
    mask.DataSize = pattern.DataSize = 4;
    memset(mask.Data, 0xFF, 4);
    ASSERT_EQ(PassThruStartMsgFilter(kCan, PASS_FILTER, &mask, &pattern, nullptr, &g_filter_id),
              STATUS_NOERROR);
}

void ConnectCan()
{
    unsigned long id = 0;
    ASSERT_EQ(PassThruConnect(CAN, 0, &id), STATUS_NOERROR);
}

const std::vector<ChannelOp>& ChannelOps()
{
    static const std::vector<ChannelOp> ops = {
        {"PassThruConnect", [] {},
         [] {
             unsigned long id = 0;
             long r = PassThruConnect(CAN, 0, &id);
             if (r == STATUS_NOERROR) {
                 EXPECT_EQ(id, kCan);
             }
             return r;
         },
         [](long r) { ASSERT_EQ(ChannelConnected(kCan), r == STATUS_NOERROR); }},
        {"PassThruDisconnect", ConnectCan, [] { return PassThruDisconnect(kCan); },
         [](long r) {
             // Cleared before the stop message goes; it stays cleared when that fails.
             if (r == STATUS_NOERROR || r == ERR_FAILED) {
                 ASSERT_FALSE(ChannelConnected(kCan));
             }
         }},
        {"PassThruStartMsgFilter", ConnectCan,
         [] {
             PASSTHRU_MSG mask = CanMsg(0), pattern = CanMsg(0);
             mask.DataSize = pattern.DataSize = 4;
             memset(mask.Data, 0xFF, 4);
             unsigned long id = 0;
             return PassThruStartMsgFilter(kCan, PASS_FILTER, &mask, &pattern, nullptr, &id);
         },
         // Recorded only once its three messages were written.
         [](long r) { ASSERT_EQ(FilterSlotsInUse(), r == STATUS_NOERROR ? 1 : 0); }},
        {"PassThruStopMsgFilter",
         [] {
             ConnectCan();
             StartPassFilter();
         },
         [] { return PassThruStopMsgFilter(kCan, g_filter_id); },
         [](long r) {
             if (r == STATUS_NOERROR) {
                 ASSERT_EQ(FilterSlotsInUse(), 0);
             }
         }},
        {"PassThruStartPeriodicMsg", ConnectCan,
         [] {
             PASSTHRU_MSG m = CanMsg(1);
             unsigned long id = 0;
             return PassThruStartPeriodicMsg(kCan, &m, &id, 100);
         },
         [](long r) { ASSERT_EQ(PeriodicSlotsInUse(), r == STATUS_NOERROR ? 1 : 0); }},
        {"PassThruStopPeriodicMsg",
         [] {
             ConnectCan();
             PASSTHRU_MSG m = CanMsg(1);
             ASSERT_EQ(PassThruStartPeriodicMsg(kCan, &m, &g_periodic_id, 100), STATUS_NOERROR);
         },
         [] { return PassThruStopPeriodicMsg(kCan, g_periodic_id); },
         [](long r) {
             if (r == STATUS_NOERROR) {
                 ASSERT_EQ(PeriodicSlotsInUse(), 0);
             }
         }},
        {"PassThruWriteMsgs", ConnectCan,
         [] {
             PASSTHRU_MSG m[2] = {CanMsg(1), CanMsg(2)};
             unsigned long n = 2;
             long r = PassThruWriteMsgs(kCan, m, &n, 100);
             EXPECT_LE(n, 2u);
             if (r == STATUS_NOERROR) {
                 EXPECT_EQ(n, 2u);
             }
             return r;
         },
         [](long) {}},
        {"PassThruIoctl READ_VBATT", [] {},
         [] {
             unsigned long mv = 0xDEAD;
             long r = PassThruIoctl(0, READ_VBATT, nullptr, &mv);
             if (r == STATUS_NOERROR) {
                 EXPECT_NE(mv, 0xDEADu);
             }
             return r;
         },
         [](long) {}},
        {"PassThruIoctl WRITE_DIO1", [] {},
         [] {
             unsigned long on = 1;
             return PassThruIoctl(0, WRITE_DIO1, &on, nullptr);
         },
         [](long) {}},
        {"PassThruIoctl FIVE_BAUD_INIT",
         [] {
             unsigned long id = 0;
             ASSERT_EQ(PassThruConnect(ISO9141, 0, &id), STATUS_NOERROR);
         },
         [] {
             unsigned char target = 0x33, keys[2] = {0, 0};
             SBYTE_ARRAY in = {1, &target}, out = {2, keys};
             return PassThruIoctl(ISO9141, FIVE_BAUD_INIT, &in, &out);
         },
         [](long) {}},
        {"PassThruSetProgrammingVoltage", [] {},
         [] { return PassThruSetProgrammingVoltage(13, 12000); }, [](long) {}},
        {"PassThruWriteMem+PassThruReadMem", [] {},
         [] {
             static unsigned char out[300], back[300];
             for (size_t i = 0; i < sizeof out; ++i)
                 out[i] = (unsigned char)i;
             long r = PassThruWriteMem(0x10000, sizeof out, out, 0);
             if (r != STATUS_NOERROR)
                 return r;
             memset(back, 0, sizeof back);
             r = PassThruReadMem(0x10000, sizeof back, back, 0);
             // What reads back after a successful write is what was written.
             if (r == STATUS_NOERROR) {
                 EXPECT_EQ(memcmp(out, back, sizeof out), 0);
             }
             return r;
         },
         [](long) {}},
        {"PassThruIoctl SET_CONFIG", ConnectCan,
         [] {
             SCONFIG p = {DATA_RATE, 250000};
             SCONFIG_LIST list = {1, &p};
             return PassThruIoctl(kCan, SET_CONFIG, &list, nullptr);
         },
         // Stored on the host first: a failed send fails the call and leaves
         // the value.
         [](long r) {
             if (r == STATUS_NOERROR || r == ERR_FAILED) {
                 ASSERT_EQ(CANSetup.baud_rate, 250000u);
             }
         }},
    };
    return ops;
}

void SweepChannelOp(const ChannelOp& op, bool lose_port)
{
    for (int n = 1; n <= kSweepLimit; ++n) {
        SCOPED_TRACE(std::string(op.name) + ", failing write " + std::to_string(n) +
                     (lose_port ? " and the reopen" : ""));
        FreshInterface(FW_MINOR_VERSION, false);
        unsigned long device = 0;
        ASSERT_EQ(PassThruOpen((void*)"COM7", &device), STATUS_NOERROR);
        op.setup();
        if (testing::Test::HasFatalFailure())
            return;
        unsigned writes_before = CallsOf(fake::Call::Write);
        fake::fail_write(kPort, fake::Fault{n, false});
        if (lose_port)
            fake::fail_open(kPort, fake::Fault{1, false});
        uint32_t start = fake::now();
        long r = op.call();
        ASSERT_LE(fake::now() - start, kChannelOpLimitMs);
        ASSERT_TRUE(r == STATUS_NOERROR || r == ERR_FAILED || r == ERR_DEVICE_NOT_CONNECTED ||
                    r == ERR_TIMEOUT)
            << r << " " << LastError;
        op.check(r);
        ASSERT_EQ(hCommPort != -1, fake::port_is_open(kPort));
        if (CallsOf(fake::Call::Write) - writes_before < (unsigned)n)
            return;
    }
    FAIL() << "the sweep did not end";
}

TEST(FaultSweep, ChannelOperationsWithAFailingWrite)
{
    for (const ChannelOp& op : ChannelOps())
        SweepChannelOp(op, false);
}

TEST(FaultSweep, ChannelOperationsWithAFailingWriteAndReopen)
{
    for (const ChannelOp& op : ChannelOps())
        SweepChannelOp(op, true);
}

}  // namespace
