// The adapter that puts a device model on a fake COM port: bytes written by
// the host reach the model, its answers come back through ReadFile on the
// virtual clock, a purge drops what it had sent, and a vanishing model takes
// the port away.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "tests/sim/wire.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sim_port.h"

using wire::to_hex;

namespace {

// Resets the fake platform before each test, because the tests reuse port numbers (COM7 is
// attached in two of them) and drive one shared virtual clock through fake::advance and fake::now.
class SimPortTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }

    // Opens the port exclusively (share mode 0) by its Win32 device path "\\.\COMn", so a failed
    // open shows up as INVALID_HANDLE_VALUE, as the vanish test expects.
    HANDLE open_port(unsigned n)
    {
        std::string name = "\\\\.\\COM" + std::to_string(n);
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    // A partial write counts as a failure: true only when WriteFile succeeds and reports every
    // byte taken.
    static bool write(HANDLE h, const std::vector<uint8_t>& bytes)
    {
        DWORD done = 0;
        return WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr) && done == bytes.size();
    }
    // Gives the bytes of one ReadFile as hex, "" when nothing arrived within the read, and "read
    // failed" when ReadFile itself fails, so every outcome compares as one string.
    static std::string read(HANDLE h, DWORD max = 64)
    {
        std::vector<uint8_t> buf(max);
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), max, &got, nullptr)) return "read failed";
        buf.resize(got);
        return to_hex(buf);
    }
};

TEST_F(SimPortTest, InterfaceOnComSevenInOneLine)
{
    sim::Options o;
    o.minor = 61;
    sim::Device& dev = fake::attach_interface(7, o);
    HANDLE h = open_port(7);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    fake::advance(500);
    ASSERT_TRUE(write(h, wire::VERSION_REQUEST));
    // In the answer, 01 F4 is 500, the virtual time set by fake::advance, and the last byte 3D is
    // the minor 61 passed in the options.
    EXPECT_EQ(read(h), "00 02 F2 0D 00 01 F4 00 35 3D") << "stamped at virtual 500 ms";
    EXPECT_EQ(dev.counters().host_messages, 1u);
    EXPECT_EQ(fake::sim_port(7)->com_port(), 7u);
    CloseHandle(h);
}

TEST_F(SimPortTest, DelayedReplyArrivesByTheVirtualClock)
{
    sim::Device& dev = fake::attach_interface(3);
    dev.inject(sim::delay_reply(40));
    HANDLE h = open_port(3);
    ASSERT_TRUE(write(h, wire::VERSION_REQUEST));
    // The answer is delayed 40 ms: two empty 16 ms reads reach only 32 ms, and the third, ending
    // at 48 ms, receives it.
    EXPECT_EQ(read(h), "") << "a read waits 16 ms";
    EXPECT_EQ(read(h), "");
    EXPECT_EQ(read(h), "00 02 F2 0D 00 00 00 00 35 3C");
    EXPECT_GE(fake::now(), 40u);
    CloseHandle(h);
}

TEST_F(SimPortTest, PurgeDropsWhatTheInterfaceHadSent)
{
    fake::attach_interface(4);
    HANDLE h = open_port(4);
    ASSERT_TRUE(write(h, wire::VERSION_REQUEST));
    // Drops the version answer that was already queued for the host, so the next read finds
    // nothing.
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_EQ(read(h), "");
    ASSERT_TRUE(write(h, wire::REVISION_REQUEST));
    EXPECT_EQ(read(h), "00 03 F2 08 00 00 10 00 00 00 02") << "after the empty 16 ms read";
    CloseHandle(h);
}

TEST_F(SimPortTest, VanishFaultRemovesThePort)
{
    sim::Device& dev = fake::attach_interface(5);
    // The first request is still answered; the second makes the device vanish, as the checks below
    // show.
    dev.inject(sim::vanish_at(2));
    HANDLE h = open_port(5);
    ASSERT_TRUE(write(h, wire::VERSION_REQUEST));
    EXPECT_EQ(read(h), "00 02 F2 0D 00 00 00 00 35 3C");
    EXPECT_TRUE(fake::port_is_open(5));
    write(h, wire::VERSION_REQUEST);   // the bytes leave; the answer never comes
    EXPECT_TRUE(dev.vanished());
    EXPECT_FALSE(fake::port_is_open(5));
    EXPECT_FALSE(write(h, wire::VERSION_REQUEST));
    EXPECT_EQ(read(h), "read failed");
    CloseHandle(h);
    // After the device has vanished the port cannot be opened again.
    EXPECT_EQ(open_port(5), INVALID_HANDLE_VALUE);
}

TEST_F(SimPortTest, UnplugTakesThePortAwayAtOnce)
{
    fake::attach_interface(6);
    HANDLE h = open_port(6);
    fake::unplug_interface(6);
    EXPECT_FALSE(write(h, wire::VERSION_REQUEST));
    CloseHandle(h);
}

TEST_F(SimPortTest, AttachingAgainReplacesTheInterface)
{
    fake::attach_interface(7);
    sim::Options o;
    o.major = 54;
    o.minor = 0;
    // A second attach on COM7 replaces the first; the answer ends 36 00, which is major 54 (0x36)
    // and minor 0.
    fake::attach_interface(7, o);
    HANDLE h = open_port(7);
    ASSERT_TRUE(write(h, wire::VERSION_REQUEST));
    EXPECT_EQ(read(h), "00 02 F2 0D 00 00 00 00 36 00");
    CloseHandle(h);
}

}  // namespace
