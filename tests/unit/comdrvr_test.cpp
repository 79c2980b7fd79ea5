// The serial port driver against the fake platform: what each operation asks
// of the platform, the control block it leaves, its result codes and
// lLastError, and the break timing on the virtual clock.
#include <gtest/gtest.h>

#include <string.h>

#include "platform/win32.h"
#include "serial/comdrvr.h"
#include "tests/support/fake_platform.h"

namespace {

// Port number that SetUp registers with the fake platform; the open tests expect the device name
// built from it, "\\\\.\\COM12".
constexpr unsigned kPort = 12;

// Collects the names of the platform calls the fake recorded for `port`, starting at index `from`.
// A test takes the call count as a mark before an operation and passes it here, so it compares
// only the calls that operation made.
std::vector<std::string> call_names(unsigned port, size_t from = 0)
{
    std::vector<std::string> names;
    auto calls = fake::port_calls(port);
    for (size_t i = from; i < calls.size(); ++i)
        names.push_back(calls[i].name);
    return names;
}

// Each test starts from a freshly reset fake with the one port kPort and lLastError at 0. Because
// of that, any nonzero lLastError a test sees comes from the call under test.
class ComDrvr : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake::add_port(kPort);
        lLastError = 0;
    }
    // Data bits are always 8 here; only baud, stop bits and parity vary between tests.
    int32_t open(uint32_t baud = 750000, uint32_t stop_bits = 1, uint32_t parity = 0)
    {
        return com_open(&h, kPort, baud, 8, stop_bits, parity);
    }
    // Reads back the control block the fake holds for the open handle. The driver's int32 handle
    // is cast to a HANDLE for the platform call, which is how these tests check the port state.
    DCB state()
    {
        DCB d;
        EXPECT_TRUE(GetCommState((HANDLE)(intptr_t)h, &d));
        return d;
    }
    // -1 is the value every negative-handle check refuses, so a test that never opens the port
    // cannot reach the platform.
    int32_t h = -1;
};

TEST_F(ComDrvr, OpenAsksForTheNumberedPortExclusively)
{
    // A stale value is set first so the check below shows that a successful open sets lLastError
    // back to 0.
    lLastError = 123;
    ASSERT_EQ(open(), 0);
    EXPECT_GE(h, 0);
    EXPECT_EQ(lLastError, 0);
    fake::OpenArgs a = fake::last_open();
    EXPECT_EQ(a.name, "\\\\.\\COM12");
    EXPECT_EQ(a.access, 0xC0000000u);
    // A share mode of 0 asks for exclusive access; OpeningAPortThatIsAlreadyOpenFails depends on
    // it.
    EXPECT_EQ(a.share, 0u);
    EXPECT_EQ(a.disposition, 3u);
    EXPECT_EQ(a.attributes, 0x80u);
    // Exact order of the open sequence: inserting, dropping or reordering a step changes this
    // list.
    EXPECT_EQ(call_names(kPort),
              std::vector<std::string>({"CreateFileA", "GetCommState", "SetCommState", "SetupComm",
                                        "PurgeComm", "SetCommTimeouts", "GetCommProperties"}));
    // Index 4 is PurgeComm; open passes the same purge mask that close and break use.
    EXPECT_EQ(fake::port_calls(kPort)[4].arg, 0x0Fu);
}

TEST_F(ComDrvr, OpenLeavesTheInterfaceLineInTheControlBlock)
{
    // The fake port starts with another program's settings: 7 bits, even
    // parity, handshakes, XON/XOFF. Everything the interface needs is set.
    ASSERT_EQ(open(750000, 1, 2), 0);
    // Every field is checked, reserved ones included, so any setting left over from the fake's
    // preset shows up here.
    DCB d = state();
    EXPECT_EQ(d.DCBlength, sizeof(DCB));
    EXPECT_EQ(d.BaudRate, 750000u);
    EXPECT_EQ(fake::baud(kPort), 750000u);
    EXPECT_EQ(d.fBinary, 1u);
    EXPECT_EQ(d.fParity, 0u);
    EXPECT_EQ(d.fOutxCtsFlow, 1u);
    EXPECT_EQ(d.fOutxDsrFlow, 0u);
    EXPECT_EQ(d.fDtrControl, (DWORD)DTR_CONTROL_DISABLE);
    EXPECT_EQ(d.fDsrSensitivity, 0u);
    EXPECT_EQ(d.fTXContinueOnXoff, 0u);
    EXPECT_EQ(d.fOutX, 0u);
    EXPECT_EQ(d.fInX, 0u);
    EXPECT_EQ(d.fErrorChar, 0u);
    EXPECT_EQ(d.fNull, 0u);
    EXPECT_EQ(d.fRtsControl, (DWORD)RTS_CONTROL_ENABLE);
    EXPECT_EQ(d.fAbortOnError, 0u);
    EXPECT_EQ(d.fDummy2, 0u);
    EXPECT_EQ(d.wReserved, 0);
    EXPECT_EQ(d.XonLim, 64);
    EXPECT_EQ(d.XoffLim, 16);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);   // the parity argument is not applied
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.ErrorChar, 0);
    EXPECT_EQ(d.EofChar, 0);
    EXPECT_EQ(d.EvtChar, 0);
    EXPECT_EQ(d.wReserved1, 0);

    // The 16 ms read total constant is the length of an idle read:
    // ReadTakesWhatArrivedAndAnIdleReadIsAShortPoll sees the clock move by exactly 16.
    COMMTIMEOUTS t;
    ASSERT_TRUE(GetCommTimeouts((HANDLE)(intptr_t)h, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 16u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 250u);
    // Queue size as the port properties report it; when that query fails the count comes back as 0
    // (see RxCountReportsZeroWhenThePropertyQueryFails).
    uint32_t queue = 0;
    EXPECT_EQ(com_rx_count(&h, &queue), 0);
    EXPECT_EQ(queue, 32768u);
}

TEST_F(ComDrvr, StopBitsOtherThanOneGiveTwo)
{
    // Only 2 is tried: it gives TWOSTOPBITS, and the baud argument is still applied alongside it.
    ASSERT_EQ(open(115200, 2), 0);
    EXPECT_EQ(state().StopBits, TWOSTOPBITS);
    EXPECT_EQ(state().BaudRate, 115200u);
}

TEST_F(ComDrvr, OpenFailuresReportTheirStepAndTheError)
{
    // `countdown` picks which call of that kind fails. For State, 1 fails the first call
    // (GetCommState) and 2 fails the second (SetCommState).
    struct Case {
        const char* what;
        fake::Call call;
        int countdown;
        int32_t result;
        bool handle_left;   // CreateFileA succeeded: the caller must close
    };
    // The purge and properties failures still give 0, because open does not check those two
    // results.
    const Case cases[] = {
        {"open", fake::Call::Open, 1, COM_ERR_OPEN, false},
        {"read state", fake::Call::State, 1, COM_ERR_STATE, true},
        {"write state", fake::Call::State, 2, COM_ERR_STATE, true},
        {"queues", fake::Call::Queues, 1, COM_ERR_QUEUES, true},
        {"time-outs", fake::Call::Timeouts, 1, COM_ERR_TIMEOUTS, true},
        {"purge (not checked)", fake::Call::Purge, 1, 0, true},
        {"properties (not used)", fake::Call::Properties, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case, so a countdown armed in one case never reaches the next.
        fake::reset();
        fake::add_port(kPort);
        fake::fail(kPort, c.call, {c.countdown, false});
        // Preset to a non-negative value so the check below shows that a failed CreateFileA sets h
        // to -1. When a later step fails, h instead holds the handle that was opened.
        h = 77;
        EXPECT_EQ(open(), c.result);
        // Only a failing step sets lLastError; here the fake reports ERROR_GEN_FAILURE.
        if (c.result != 0) {
            EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
        }
        EXPECT_EQ(h >= 0, c.handle_left);
        EXPECT_EQ(fake::port_is_open(kPort), c.handle_left);
        // When a handle is left open the caller has to close it; the check after this block shows
        // that com_close frees the port.
        if (c.handle_left) {
            EXPECT_EQ(com_close(&h), 0);
        }
        EXPECT_FALSE(fake::port_is_open(kPort));
    }
}

TEST_F(ComDrvr, OpeningAMissingPortFailsAndLeavesMinusOne)
{
    h = 5;
    // Port 3 was never added to the fake, so CreateFileA fails with ERROR_FILE_NOT_FOUND while the
    // name it was given is still recorded.
    EXPECT_EQ(com_open(&h, 3, 750000, 8, 1, 0), COM_ERR_OPEN);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(lLastError, (int32_t)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fake::last_open().name, "\\\\.\\COM3");
}

// The name is the number as a signed 32-bit decimal, as the port numbers of
// the registry and of PassThruOpen's name can be any 32-bit value.
TEST_F(ComDrvr, PortNameOfEveryMagnitudeAndSign)
{
    // Worked examples: 2147483648u prints as -2147483648, 0xFFFFFFFBu as -5 and 0xFFFFFFFFu as -1.
    const struct {
        uint32_t port;
        const char* name;
    } cases[] = {
        {0, "\\\\.\\COM0"},
        {9, "\\\\.\\COM9"},
        {10, "\\\\.\\COM10"},
        {1000, "\\\\.\\COM1000"},
        {2147483647u, "\\\\.\\COM2147483647"},
        {2147483648u, "\\\\.\\COM-2147483648"},
        {0xFFFFFFFBu, "\\\\.\\COM-5"},
        {0xFFFFFFFFu, "\\\\.\\COM-1"},
    };
    for (const auto& c : cases) {
        // None of these ports exists in the fake, so every open fails; only the name it was asked
        // for is checked.
        int32_t handle = -1;
        EXPECT_EQ(com_open(&handle, c.port, 750000, 8, 1, 0), COM_ERR_OPEN);
        EXPECT_EQ(fake::last_open().name, c.name) << c.port;
    }
}

TEST_F(ComDrvr, OpeningAPortThatIsAlreadyOpenFails)
{
    ASSERT_EQ(open(), 0);
    // The first handle still holds the port exclusively, so this open is denied with
    // ERROR_ACCESS_DENIED and `second` stays -1.
    int32_t second = -1;
    EXPECT_EQ(com_open(&second, kPort, 750000, 8, 1, 0), COM_ERR_OPEN);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(lLastError, (int32_t)ERROR_ACCESS_DENIED);
}

TEST_F(ComDrvr, NegativeHandleIsRefusedWithoutPlatformCalls)
{
    uint8_t buf[4] = {};
    uint32_t n = 9;
    DRVSETTINGS s = {};
    lLastError = 42;
    // Every call below must be refused before it reaches the platform, and lLastError must keep
    // its value of 42.
    unsigned before = fake::platform_calls();
    h = -1;
    EXPECT_EQ(com_close(&h), COM_ERR_INVALID);
    EXPECT_EQ(com_read(&h, buf, 4, &n), COM_ERR_INVALID);
    EXPECT_EQ(com_write(&h, buf, 4, &n), COM_ERR_INVALID);
    // Codes 0 through 7 are all refused, valid and unknown alike, so the handle is checked before
    // the code.
    for (uint32_t func = 0; func <= 7; ++func)
        EXPECT_EQ(com_ioctl(&h, func, &s, nullptr), COM_ERR_INVALID) << func;
    EXPECT_EQ(com_rx_count(&h, &n), COM_ERR_INVALID);
    EXPECT_EQ(com_set_timeout(&h, 10), COM_ERR_INVALID);
    EXPECT_EQ(com_set_dtr(&h, 1), COM_ERR_INVALID);
    EXPECT_EQ(com_set_rts(&h, 1), COM_ERR_INVALID);
    // Any negative value is refused, not only -1.
    h = -32000;
    EXPECT_EQ(com_write(&h, buf, 4, &n), COM_ERR_INVALID);
    EXPECT_EQ(fake::platform_calls(), before);
    EXPECT_EQ(lLastError, 42);
}

TEST_F(ComDrvr, UnknownIoctlCodesAndNullBuffersAreInvalidOnAnOpenPort)
{
    ASSERT_EQ(open(), 0);
    // On an open port, unknown codes and null buffers are also refused before any platform call.
    unsigned before = fake::platform_calls();
    uint32_t n = 0;
    EXPECT_EQ(com_ioctl(&h, 0, nullptr, nullptr), COM_ERR_INVALID);
    EXPECT_EQ(com_ioctl(&h, 7, nullptr, nullptr), COM_ERR_INVALID);
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_GET_SETTINGS, nullptr, nullptr), COM_ERR_INVALID);
    EXPECT_EQ(com_read(&h, nullptr, 4, &n), COM_ERR_INVALID);
    EXPECT_EQ(com_write(&h, nullptr, 4, &n), COM_ERR_INVALID);
    EXPECT_EQ(fake::platform_calls(), before);
}

TEST_F(ComDrvr, ReadTakesWhatArrivedAndAnIdleReadIsAShortPoll)
{
    ASSERT_EQ(open(), 0);
    // Four bytes are waiting, so a read of 4 takes them at once and the virtual clock does not
    // move.
    fake::feed(kPort, {0x00, 0x02, 0xD2, 0x00});
    uint8_t buf[16];
    uint32_t n = 99;
    uint32_t t0 = fake::now();
    EXPECT_EQ(com_read(&h, buf, 4, &n), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buf[2], 0xD2);
    EXPECT_EQ(fake::now(), t0);
    // The port is now empty, so the read waits the 16 ms read constant and then succeeds with 0
    // bytes.
    EXPECT_EQ(com_read(&h, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fake::now(), t0 + 16);

    // A failing read returns COM_ERR_READ and sets n back to 0 from its preset of 99.
    fake::fail_read(kPort, {1, false});
    n = 99;
    EXPECT_EQ(com_read(&h, buf, sizeof buf, &n), COM_ERR_READ);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
}

TEST_F(ComDrvr, WriteSendsTheBytesInOneCallAndReportsFailures)
{
    ASSERT_EQ(open(), 0);
    const uint8_t bytes[3] = {0x00, 0x00, 0xF2};
    uint32_t n = 0;
    EXPECT_EQ(com_write(&h, bytes, 3, &n), 0);
    EXPECT_EQ(n, 3u);
    // One recorded entry of 3 bytes shows that the bytes went out in a single platform write.
    EXPECT_EQ(fake::writes(kPort), std::vector<std::vector<uint8_t>>({{0x00, 0x00, 0xF2}}));

    fake::fail_write(kPort, {1, false});
    EXPECT_EQ(com_write(&h, bytes, 3, &n), COM_ERR_WRITE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);

    // Once the port is removed, writes fail with ERROR_DEVICE_NOT_CONNECTED. The fake recorded
    // neither failed write, so the count stays at 1.
    fake::remove_port(kPort);
    EXPECT_EQ(com_write(&h, bytes, 3, &n), COM_ERR_WRITE);
    EXPECT_EQ(lLastError, (int32_t)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(fake::writes(kPort).size(), 1u);
}

TEST_F(ComDrvr, CloseKeepsTheHandleValueAndFreesThePort)
{
    ASSERT_EQ(open(), 0);
    int32_t value = h;
    size_t mark = fake::port_calls(kPort).size();
    EXPECT_EQ(com_close(&h), 0);
    // Close leaves the handle's value in place; it is not reset to -1.
    EXPECT_EQ(h, value);
    EXPECT_FALSE(fake::port_is_open(kPort));
    // Close purges first, with the same mask as open, and then closes the handle.
    EXPECT_EQ(call_names(kPort, mark), std::vector<std::string>({"PurgeComm", "CloseHandle"}));
    EXPECT_EQ(fake::port_calls(kPort)[mark].arg, 0x0Fu);
    // The stale value names no open port any more.
    EXPECT_EQ(com_close(&h), COM_ERR_CLOSE);
    EXPECT_EQ(lLastError, (int32_t)ERROR_INVALID_HANDLE);
    int32_t again = -1;
    // The port is free again after close, so a new open succeeds.
    EXPECT_EQ(com_open(&again, kPort, 750000, 8, 1, 0), 0);
}

TEST_F(ComDrvr, CloseFailureIsReported)
{
    ASSERT_EQ(open(), 0);
    // A failed purge does not stop close; only the failure of CloseHandle is reported.
    fake::fail(kPort, fake::Call::Purge, {1, false});   // not checked
    fake::fail(kPort, fake::Call::Close, {1, false});
    EXPECT_EQ(com_close(&h), COM_ERR_CLOSE);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
}

TEST_F(ComDrvr, SettingsRecordReadsAndWritesTheControlBlock)
{
    ASSERT_EQ(open(), 0);
    DRVSETTINGS s = {};
    ASSERT_EQ(com_ioctl(&h, COM_IOCTL_GET_SETTINGS, &s, nullptr), 0);
    // The settings record is derived from the control block open left: StopBits 0 is the Win32
    // ONESTOPBIT value, and RtsCts 1 comes from the CTS output flow that open turned on.
    EXPECT_EQ(s.BaudRate, 750000u);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.DtrDsr, 0);
    EXPECT_EQ(s.RtsCts, 1);
    EXPECT_EQ(s.XonXoff, 0);

    // Read in the order the GET checks list: baud 115200, 7 data bits, parity 2, stop bits 2, then
    // 5, 0 and 9 for the three flag fields. The nonzero flag values 5 and 9 come out as 1 bits
    // below.
    DRVSETTINGS w = {115200, 7, 2, 2, 5, 0, 9};
    ASSERT_EQ(com_ioctl(&h, COM_IOCTL_SET_SETTINGS, &w, nullptr), 0);
    DCB d = state();
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.ByteSize, 7);
    EXPECT_EQ(d.Parity, EVENPARITY);
    EXPECT_EQ(d.StopBits, TWOSTOPBITS);
    EXPECT_EQ(d.fOutxDsrFlow, 1u);
    EXPECT_EQ(d.fOutxCtsFlow, 0u);
    EXPECT_EQ(d.fOutX, 1u);
    EXPECT_EQ(d.fRtsControl, (DWORD)RTS_CONTROL_ENABLE);   // untouched

    // The fake's SetCommState refuses 9 data bits with ERROR_INVALID_PARAMETER, which the driver
    // reports as COM_ERR_STATE.
    DRVSETTINGS bad = {115200, 9, 0, 0, 0, 0, 0};
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_SET_SETTINGS, &bad, nullptr), COM_ERR_STATE);
    EXPECT_EQ(lLastError, (int32_t)ERROR_INVALID_PARAMETER);
    fake::fail_state(kPort, {1, false});
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_GET_SETTINGS, &s, nullptr), COM_ERR_STATE);
}

TEST_F(ComDrvr, XonXoffCodesChangeOnlyThatFlag)
{
    ASSERT_EQ(open(), 0);
    // The snapshot lets memcmp prove that XONXOFF_ON changes fOutX and nothing else, and that OFF
    // restores the block exactly.
    DCB before = state();
    ASSERT_EQ(com_ioctl(&h, COM_IOCTL_XONXOFF_ON, nullptr, nullptr), 0);
    DCB on = state();
    EXPECT_EQ(on.fOutX, 1u);
    on.fOutX = 0;
    EXPECT_EQ(memcmp(&on, &before, sizeof on), 0);
    ASSERT_EQ(com_ioctl(&h, COM_IOCTL_XONXOFF_OFF, nullptr, nullptr), 0);
    DCB off = state();
    EXPECT_EQ(memcmp(&off, &before, sizeof off), 0);
    // The countdown of 2 lets the read succeed and fails the second state call, which shows that
    // the code reads the block and then writes it back.
    fake::fail_state(kPort, {2, false});   // the write back fails
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_XONXOFF_ON, nullptr, nullptr), COM_ERR_STATE);
}

TEST_F(ComDrvr, BreakHoldsTheLineFor100MsThenWaits100Ms)
{
    ASSERT_EQ(open(), 0);
    // Moving the clock to 1000 makes each recorded timestamp distinct from zero.
    fake::advance(1000);
    size_t mark = fake::port_calls(kPort).size();
    ASSERT_EQ(com_ioctl(&h, COM_IOCTL_BREAK, nullptr, nullptr), 0);
    auto calls = fake::port_calls(kPort);
    // Exactly four calls, with the times they were made: purge at 1000, SetCommBreak at 1000,
    // ClearCommBreak at 1100 after the 100 ms hold, and the final purge at 1200 after a further
    // 100 ms wait.
    ASSERT_EQ(calls.size(), mark + 4);
    EXPECT_EQ(calls[mark].name, "PurgeComm");
    EXPECT_EQ(calls[mark].arg, 0x0Fu);
    EXPECT_EQ(calls[mark].at_ms, 1000u);
    EXPECT_EQ(calls[mark + 1].name, "SetCommBreak");
    EXPECT_EQ(calls[mark + 1].at_ms, 1000u);
    EXPECT_EQ(calls[mark + 2].name, "ClearCommBreak");
    EXPECT_EQ(calls[mark + 2].at_ms, 1100u);
    EXPECT_EQ(calls[mark + 3].name, "PurgeComm");
    EXPECT_EQ(calls[mark + 3].at_ms, 1200u);
    EXPECT_EQ(fake::now(), 1200u);
}

TEST_F(ComDrvr, BreakFailuresStopWhereTheyHappen)
{
    ASSERT_EQ(open(), 0);
    // A failure of the first break call (SetCommBreak) returns at once, before any wait.
    fake::fail(kPort, fake::Call::Break, {1, false});
    uint32_t t0 = fake::now();
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_BREAK, nullptr, nullptr), COM_ERR_BREAK);
    EXPECT_EQ(fake::now(), t0);
    // A failure of the second break call (ClearCommBreak) comes after the 100 ms hold, so the
    // clock has moved by 100 and the second wait never happens.
    fake::fail(kPort, fake::Call::Break, {2, false});
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_BREAK, nullptr, nullptr), COM_ERR_BREAK);
    EXPECT_EQ(fake::now(), t0 + 100);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
}

TEST_F(ComDrvr, PurgeCodeClearsBothDirections)
{
    ASSERT_EQ(open(), 0);
    // Three bytes are fed before the purge; the read after it gets none of them.
    fake::feed(kPort, {1, 2, 3});
    unsigned purges = fake::purge_count(kPort);
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_PURGE, nullptr, nullptr), 0);
    EXPECT_EQ(fake::purge_count(kPort), purges + 1);
    EXPECT_EQ(fake::port_calls(kPort).back().arg, 0x0Fu);
    uint8_t buf[4];
    uint32_t n = 9;
    EXPECT_EQ(com_read(&h, buf, 4, &n), 0);
    EXPECT_EQ(n, 0u);
    fake::fail(kPort, fake::Call::Purge, {1, false});
    EXPECT_EQ(com_ioctl(&h, COM_IOCTL_PURGE, nullptr, nullptr), COM_ERR_PURGE);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
}

TEST_F(ComDrvr, SetTimeoutChangesOnlyTheReadTotalConstant)
{
    ASSERT_EQ(open(), 0);
    // After this call an empty read lasts 50 ms instead of 16, while the other four time-out
    // fields keep the values open set.
    ASSERT_EQ(com_set_timeout(&h, 50), 0);
    COMMTIMEOUTS t;
    ASSERT_TRUE(GetCommTimeouts((HANDLE)(intptr_t)h, &t));
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 250u);
    uint8_t b;
    uint32_t n;
    uint32_t t0 = fake::now();
    EXPECT_EQ(com_read(&h, &b, 1, &n), 0);
    EXPECT_EQ(fake::now(), t0 + 50);
    fake::fail(kPort, fake::Call::Timeouts, {1, false});
    EXPECT_EQ(com_set_timeout(&h, 16), COM_ERR_TIMEOUTS);
}

TEST_F(ComDrvr, DtrAndRtsModesAreTakenModuloFour)
{
    ASSERT_EQ(open(), 0);
    // Worked values: 5 % 4 = 1 for DTR, and 4 % 4 = 0, which is RTS_CONTROL_DISABLE.
    EXPECT_EQ(com_set_dtr(&h, DTR_CONTROL_HANDSHAKE), 0);
    EXPECT_EQ(state().fDtrControl, (DWORD)DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(com_set_dtr(&h, 5), 0);
    EXPECT_EQ(state().fDtrControl, 1u);
    EXPECT_EQ(com_set_rts(&h, RTS_CONTROL_TOGGLE), 0);
    EXPECT_EQ(state().fRtsControl, (DWORD)RTS_CONTROL_TOGGLE);
    EXPECT_EQ(com_set_rts(&h, 4), 0);
    EXPECT_EQ(state().fRtsControl, (DWORD)RTS_CONTROL_DISABLE);
    // A countdown of 1 fails the state read and a countdown of 2 fails the write back; both return
    // COM_ERR_STATE.
    fake::fail_state(kPort, {1, false});
    EXPECT_EQ(com_set_dtr(&h, 1), COM_ERR_STATE);
    fake::fail_state(kPort, {2, false});
    EXPECT_EQ(com_set_rts(&h, 1), COM_ERR_STATE);
}

TEST_F(ComDrvr, RxCountReportsZeroWhenThePropertyQueryFails)
{
    ASSERT_EQ(open(), 0);
    // Preset to 99 so the checks show the count is set to 0 even though the call itself returns 0
    // and only lLastError records the failure.
    uint32_t queue = 99;
    fake::fail(kPort, fake::Call::Properties, {1, false});
    EXPECT_EQ(com_rx_count(&h, &queue), 0);
    EXPECT_EQ(queue, 0u);
    EXPECT_EQ(lLastError, (int32_t)ERROR_GEN_FAILURE);
}

}  // namespace
