// The serial driver on the real platform layer, on a pseudo-terminal: what
// the driver relies on (exclusive open, any rate, 16 ms reads, failures when
// the other side goes) holds end to end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "serial/comdrvr.h"

namespace {

// The port number SetUp links as "com21" in the test's folder; kPort + 1 gets no link, which the
// missing-port check relies on.
constexpr uint32_t kPort = 21;
// The test expects com_open to accept this rate and GET_SETTINGS to report it back unchanged.
constexpr uint32_t kCableBaud = 750000;

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, truncated by duration_cast, so the timing bounds in the tests
// leave a few milliseconds of slack.
long elapsed_ms(Clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Each test gets a fresh pseudo-terminal whose slave path is linked as com<kPort> in a private
// temporary folder, and VEXILOR_DOSDEVICES is set to that folder; the master stays open as the
// other end of the line.
class DriverOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexilor-comdrvr-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        int slave = -1;
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        // The slave is closed at once because the driver opens it again by the link's name; the
        // master alone keeps the pseudo-terminal alive.
        close(slave);
        // A non-blocking master makes the test's reads return -1 at once when nothing has arrived,
        // which the poll loop below depends on.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        std::string entry = folder_ + "/com" + std::to_string(kPort);
        ASSERT_EQ(symlink(name, entry.c_str()), 0);
        // Overwrite is 1 so a value left by an earlier test is replaced by this test's folder.
        setenv("VEXILOR_DOSDEVICES", folder_.c_str(), 1);
    }

    void TearDown() override {
        // A value of -1 means the test already closed that end itself, as the vanished-side test
        // does.
        if (handle_ >= 0) com_close(&handle_);
        if (master_ >= 0) close(master_);
        // The empty branch only consumes the result of system(); a failed removal does not fail
        // the test.
        std::string cmd = "rm -rf '" + folder_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }

    int32_t open_cable() { return com_open(&handle_, kPort, kCableBaud, 8, 1, 0); }

    std::string folder_;
    int master_ = -1;
    int32_t handle_ = -1;
};

TEST_F(DriverOnPty, OpensAtTheCableRateWithTheInterfaceLine) {
    ASSERT_EQ(open_cable(), 0) << lLastError;
    EXPECT_GE(handle_, 0);
    DRVSETTINGS s;
    // Filling with 0xA5 means a field the ioctl does not write shows up as a mismatch instead of
    // matching a zero by chance.
    memset(&s, 0xA5, sizeof s);
    ASSERT_EQ(com_ioctl(&handle_, COM_IOCTL_GET_SETTINGS, &s, nullptr), 0);
    EXPECT_EQ(s.BaudRate, kCableBaud);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_EQ(s.RtsCts, 1);
    EXPECT_EQ(s.DtrDsr, 0);
    EXPECT_EQ(s.XonXoff, 0);
    uint32_t rx_queue = 0;
    EXPECT_EQ(com_rx_count(&handle_, &rx_queue), 0);
    // With nothing written from the master, the count reported is expected to equal
    // COM_QUEUE_SIZE.
    EXPECT_EQ(rx_queue, (uint32_t)COM_QUEUE_SIZE);
}

TEST_F(DriverOnPty, SecondOpenFailsAndMissingPortFails) {
    ASSERT_EQ(open_cable(), 0);
    // The 123 sentinels show that a failed com_open writes -1 into the handle.
    int32_t second = 123;
    EXPECT_EQ(com_open(&second, kPort, kCableBaud, 8, 1, 0), COM_ERR_OPEN);
    EXPECT_EQ(second, -1);
    // The first handle is still open, so the port is held exclusively.
    EXPECT_EQ(lLastError, (int32_t)ERROR_SHARING_VIOLATION);
    int32_t missing = 123;
    EXPECT_EQ(com_open(&missing, kPort + 1, kCableBaud, 8, 1, 0), COM_ERR_OPEN);
    EXPECT_EQ(missing, -1);
    EXPECT_EQ(lLastError, (int32_t)ERROR_FILE_NOT_FOUND);
}

TEST_F(DriverOnPty, ReadPollsFor16MsAndBytesTravelBothWays) {
    ASSERT_EQ(open_cable(), 0);
    uint8_t buf[64];
    // A 99 left in n would show that a read did not set its count.
    uint32_t n = 99;
    auto start = Clock::now();
    ASSERT_EQ(com_read(&handle_, buf, sizeof buf, &n), 0);
    long ms = elapsed_ms(start);
    EXPECT_EQ(n, 0u);
    // An idle read waits out its 16 ms total; 10 to 200 ms tolerates scheduling.
    EXPECT_GE(ms, 10);
    EXPECT_LE(ms, 200);

    const uint8_t request[] = {0x01, 0x00, 0xF0, 0x02};
    uint32_t written = 0;
    ASSERT_EQ(com_write(&handle_, request, sizeof request, &written), 0);
    EXPECT_EQ(written, sizeof request);
    uint8_t echo[8] = {};
    ssize_t got = 0;
    // Up to 100 polls of 10 ms, about one second, for the written bytes to reach the master; got
    // <= 0 also covers -1 from the non-blocking read.
    for (int i = 0; i < 100 && got <= 0; ++i) {
        struct pollfd pfd = {master_, POLLIN, 0};
        poll(&pfd, 1, 10);
        got = read(master_, echo, sizeof echo);
    }
    ASSERT_EQ(got, (ssize_t)sizeof request);
    EXPECT_EQ(memcmp(echo, request, sizeof request), 0);

    // CR, LF and the XON/XOFF characters must arrive unchanged, so the port may not translate line
    // ends or act on software flow control.
    const uint8_t reply[] = {0x0D, 0x0A, 0x11, 0x13};
    ASSERT_EQ(write(master_, reply, sizeof reply), (ssize_t)sizeof reply);
    ASSERT_EQ(com_read(&handle_, buf, sizeof reply, &n), 0);
    ASSERT_EQ(n, sizeof reply);
    EXPECT_EQ(memcmp(buf, reply, sizeof reply), 0);
}

// The link's read wait: with 0 a read takes what the port holds and returns
// at once; otherwise it returns as soon as the bytes asked for came, long
// before its total, and on an idle line waits the total. The exported read
// keeps the time-outs com_open set: fewer bytes than asked wait out its 16 ms.
TEST_F(DriverOnPty, LinkReadWaitEndsOnTheBytesAndExportedReadKeepsItsTotal) {
    ASSERT_EQ(open_cable(), 0);
    uint8_t buf[64];
    uint32_t n = 99;
    const uint8_t reply[] = {0x0D, 0x0A, 0x11, 0x13};

    ASSERT_EQ(write(master_, reply, sizeof reply), (ssize_t)sizeof reply);
    auto start = Clock::now();
    // Bytes are already waiting, but the buffer asks for 64, so the read still waits out its 16
    // ms.
    ASSERT_EQ(com_read(&handle_, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, sizeof reply);
    EXPECT_GE(elapsed_ms(start), 10);

    // A wait of 0 returns at once with whatever is queued, here nothing.
    ASSERT_EQ(com_set_read_wait(&handle_, 0), 0);
    start = Clock::now();
    ASSERT_EQ(com_read(&handle_, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_LT(elapsed_ms(start), 100);
    ASSERT_EQ(write(master_, reply, sizeof reply), (ssize_t)sizeof reply);
    // 20 ms lets the bytes cross the pseudo-terminal before the non-waiting read.
    usleep(20000);
    ASSERT_EQ(com_read(&handle_, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, sizeof reply);

    const uint32_t total_ms = 2000;
    ASSERT_EQ(com_set_read_wait(&handle_, total_ms), 0);
    start = Clock::now();
    // The thread writes 20 ms in; asking for exactly four bytes, the read must end when they
    // arrive, well under its 2000 ms total.
    std::thread late([this, &reply] {
        usleep(20000);
        if (write(master_, reply, sizeof reply) != (ssize_t)sizeof reply) {
        }
    });
    ASSERT_EQ(com_read(&handle_, buf, sizeof reply, &n), 0);
    // Joined before `reply` leaves scope, since the thread holds it by reference.
    late.join();
    EXPECT_EQ(n, sizeof reply);
    EXPECT_LT(elapsed_ms(start), 500);

    // On an idle line a 30 ms wait is waited out in full.
    ASSERT_EQ(com_set_read_wait(&handle_, 30), 0);
    start = Clock::now();
    ASSERT_EQ(com_read(&handle_, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(elapsed_ms(start), 25);

    int32_t none = -1;
    EXPECT_EQ(com_set_read_wait(&none, 0), COM_ERR_INVALID);
}

TEST_F(DriverOnPty, BreakAndPurgeSucceedOnAPseudoTerminal) {
    ASSERT_EQ(open_cable(), 0);
    EXPECT_EQ(com_ioctl(&handle_, COM_IOCTL_BREAK, nullptr, nullptr), 0);
    EXPECT_EQ(com_ioctl(&handle_, COM_IOCTL_PURGE, nullptr, nullptr), 0);
    EXPECT_EQ(com_set_dtr(&handle_, 1), 0);   // the pty has no modem lines: carried on
    EXPECT_EQ(com_set_rts(&handle_, 0), 0);
}

TEST_F(DriverOnPty, VanishedOtherSideFailsReadAndWriteQuickly) {
    ASSERT_EQ(open_cable(), 0);
    // master_ = -1 keeps TearDown from closing it a second time.
    close(master_);
    master_ = -1;
    uint8_t buf[16];
    uint32_t n = 0;
    auto start = Clock::now();
    EXPECT_EQ(com_read(&handle_, buf, sizeof buf, &n), COM_ERR_READ);
    EXPECT_EQ(com_write(&handle_, buf, sizeof buf, &n), COM_ERR_WRITE);
    // Both calls must fail promptly instead of waiting out their time-outs.
    EXPECT_LT(elapsed_ms(start), 500);
    EXPECT_TRUE(lLastError == (int32_t)ERROR_DEVICE_NOT_CONNECTED ||
                lLastError == (int32_t)ERROR_GEN_FAILURE)
        << lLastError;
    // Closing still succeeds after the failures; handle_ = -1 keeps TearDown from closing again.
    EXPECT_EQ(com_close(&handle_), 0);
    handle_ = -1;
}

}  // namespace
