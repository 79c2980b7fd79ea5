// The fake platform itself: other units' tests rely on its clock, ports,
// registry and listener behaving like the platform, so its rules are pinned
// here.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/win32.h"
#include "tests/support/fake_platform.h"

namespace {

// The fake accepts only this full device path for port 7; the bare "COM7" and suffixed names are
// refused.
constexpr unsigned kPort = 7;
const char* const kPortName = "\\\\.\\COM7";

// Asks for exclusive access (share mode 0) and for an existing device only, so a second open while
// a handle is held, or an open of a port never added, fails with INVALID_HANDLE_VALUE and
// GetLastError set.
HANDLE open_port(const char* name = kPortName)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Logs every host write with the fake clock's time, and hands back `pending` only once the clock
// has reached `ready_at`.
struct Recorder : fake::PortPeer {
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> got;
    std::vector<uint8_t> pending;
    uint32_t ready_at = 0;
    void host_wrote(const uint8_t* b, size_t n, uint32_t now) override
    {
        got.push_back({std::vector<uint8_t>(b, b + n), now});
    }
    // Returns 0 before `ready_at`; afterwards it returns up to `max` bytes. For example, with
    // pending {0xAA, 0xBB} and max 4 it returns 2 and leaves pending empty.
    size_t device_output(uint8_t* out, size_t max, uint32_t now) override
    {
        if (now < ready_at)
            return 0;
        size_t n = std::min(max, pending.size());
        memcpy(out, pending.data(), n);
        // Consumed bytes are dropped so a later poll does not deliver them twice.
        pending.erase(pending.begin(), pending.begin() + (long)n);
        return n;
    }
};

class FakePlatform : public ::testing::Test {
protected:
    // Every test starts from a cleared fake: clock at 0, no ports, empty registry, listener off
    // and history on.
    void SetUp() override { fake::reset(); }
};

TEST_F(FakePlatform, ClockMovesOnlyBySleepAdvanceAndWaitingReads)
{
    EXPECT_EQ(GetTickCount(), 0u);
    // Sleep moves the fake clock instead of blocking: 250 + 5 gives 255.
    Sleep(250);
    fake::advance(5);
    EXPECT_EQ(GetTickCount(), 255u);
    // 255 + (0xFFFFFFFF - 255 + 10) is 2^32 + 9, which reduces modulo 2^32 to 9.
    fake::advance(0xFFFFFFFFu - 255u + 10u);   // wraps like the 32-bit tick count
    EXPECT_EQ(fake::now(), 9u);
}

TEST_F(FakePlatform, PortsOpenExclusivelyAndOnlyWhenAdded)
{
    EXPECT_EQ(open_port(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    fake::add_port(kPort);
    // Names must match the added port exactly, so a trailing character or the short form both
    // fail.
    EXPECT_EQ(open_port("\\\\.\\COM7x"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_port("COM7"), INVALID_HANDLE_VALUE);
    HANDLE h = open_port();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_GT((intptr_t)h, 0);
    EXPECT_LE((intptr_t)h, INT32_MAX);   // the driver keeps it in a signed 32-bit variable
    EXPECT_TRUE(fake::port_is_open(kPort));
    EXPECT_EQ(open_port(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(fake::port_is_open(kPort));
    // A handle that is already closed is refused rather than ignored.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE again = open_port();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    // Three opens of the right name were made, but the one refused for exclusivity is not counted.
    EXPECT_EQ(fake::open_count(kPort), 2u);
    EXPECT_EQ(fake::last_open().name, kPortName);
    EXPECT_EQ(fake::last_open().access, GENERIC_READ | GENERIC_WRITE);
}

TEST_F(FakePlatform, ReadsReturnAtOnceWhenFullElseAfterTheReadTotalTimeout)
{
    fake::add_port(kPort);
    HANDLE h = open_port();
    fake::feed(kPort, {1, 2, 3, 4, 5});
    uint8_t buf[8];
    DWORD n = 99;
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(fake::now(), 0u);
    // Only 2 of the 8 bytes asked for are available, so the read returns short after waiting out
    // the port's initial read timeout, which is pinned here at 16 ms.
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(fake::now(), 16u);
    // The read total is 0 × 8 + 40 = 40 ms, so an empty read moves the clock from 16 to 56.
    COMMTIMEOUTS t = {0, 0, 40, 0, 250};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    ASSERT_TRUE(ReadFile(h, buf, 8, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fake::now(), 56u);
}

TEST_F(FakePlatform, PeerSeesWritesWithTheTimeAndDeliversByTheTime)
{
    Recorder peer;
    fake::add_port(kPort, &peer);
    HANDLE h = open_port();
    fake::advance(30);
    DWORD n = 0;
    const uint8_t msg[3] = {9, 8, 7};
    ASSERT_TRUE(WriteFile(h, msg, 3, &n, nullptr));
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(peer.got.size(), 1u);
    EXPECT_EQ(peer.got[0].first, std::vector<uint8_t>({9, 8, 7}));
    EXPECT_EQ(peer.got[0].second, 30u);

    peer.pending = {0xAA, 0xBB};
    peer.ready_at = 40;   // arrives while the read waits
    uint8_t buf[4];
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // The data is ready at 40, but the read still asked for 4 bytes and so waits its full 16 ms
    // from 30, returning at 46.
    EXPECT_EQ(fake::now(), 46u);
    // The history log keeps the write once, alongside the peer's own copy.
    EXPECT_EQ(fake::writes(kPort).size(), 1u);
}

// Without the logs a peer still gets every write, and reset() turns them on.
TEST_F(FakePlatform, LogsCanBeLeftOffWithoutChangingWhatThePeerGets)
{
    Recorder peer;
    fake::add_port(kPort, &peer);
    HANDLE h = open_port();
    // Turning history off stops the write log only; the per-port call list keeps what was logged
    // before, and the write counter keeps counting.
    fake::keep_history(false);
    DWORD n = 0;
    const uint8_t msg[2] = {1, 2};
    ASSERT_TRUE(WriteFile(h, msg, 2, &n, nullptr));
    ASSERT_EQ(peer.got.size(), 1u);
    EXPECT_TRUE(fake::writes(kPort).empty());
    EXPECT_EQ(fake::port_calls(kPort).size(), 1u);   // the open, logged before
    EXPECT_EQ(fake::write_calls(kPort), 1u);
    // Reset turns history back on, which the second write's log entry confirms.
    fake::reset();
    fake::add_port(kPort, &peer);
    h = open_port();
    ASSERT_TRUE(WriteFile(h, msg, 2, &n, nullptr));
    EXPECT_EQ(fake::writes(kPort).size(), 1u);
}

// A scan asks for a thousand names: ports that were never added, added ones
// and removed ones each answer as before, and the name is kept as given.
TEST_F(FakePlatform, OpensOfMissingAddedAndRemovedPortsAcrossTheRange)
{
    const unsigned numbers[] = {0, 1, 999, 1000, 1023, 1024, 5000};
    for (unsigned number : numbers)
        fake::add_port(number);
    // Only the removed port must fail; numbers at 0, 1000 and beyond open like any other.
    fake::remove_port(1023);
    for (unsigned number : numbers) {
        std::string name = "\\\\.\\COM" + std::to_string(number);
        HANDLE h = open_port(name.c_str());
        EXPECT_EQ(h == INVALID_HANDLE_VALUE, number == 1023) << number;
        EXPECT_EQ(fake::last_open().name, name);
    }
    // Leading zeros, negative numbers, the bare form and the empty string never match an added
    // port, yet each is still recorded verbatim as the last open.
    for (const char* name : {"\\\\.\\COM998", "\\\\.\\COM0998", "\\\\.\\COM-1", "COM7", ""}) {
        EXPECT_EQ(open_port(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(fake::last_open().name, name);
    }
}

TEST_F(FakePlatform, FaultFiresOnTheNthCallAndPersistsWhenAsked)
{
    fake::add_port(kPort);
    HANDLE h = open_port();
    const uint8_t b = 0x55;
    DWORD n = 0;
    // Fault {2, false} skips the next call, fails the one after it once with ERROR_GEN_FAILURE,
    // and then disarms; {1, true} fails every later write.
    fake::fail_write(kPort, {2, false});
    EXPECT_TRUE(WriteFile(h, &b, 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
    EXPECT_TRUE(WriteFile(h, &b, 1, &n, nullptr));
    fake::fail_write(kPort, {1, true});
    EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, &b, 1, &n, nullptr));
    // Only the two writes that succeeded are logged, while the call counter includes all five
    // attempts.
    EXPECT_EQ(fake::writes(kPort).size(), 2u);
    EXPECT_EQ(fake::write_calls(kPort), 5u);

    DCB dcb;
    fake::fail_state(kPort, {1, false});
    EXPECT_FALSE(GetCommState(h, &dcb));
    EXPECT_TRUE(GetCommState(h, &dcb));
    fake::fail_open(kPort, {1, false});
    // The close is needed first, or the next open would be refused for exclusivity rather than by
    // the armed fault.
    CloseHandle(h);
    EXPECT_EQ(open_port(), INVALID_HANDLE_VALUE);
    EXPECT_NE(open_port(), INVALID_HANDLE_VALUE);
}

TEST_F(FakePlatform, RemovedPortFailsItsHandlesAndLaterOpens)
{
    fake::add_port(kPort);
    HANDLE h = open_port();
    fake::remove_port(kPort);
    uint8_t buf[2];
    DWORD n = 0;
    // Removal kills the handles already open: reads and writes report ERROR_DEVICE_NOT_CONNECTED,
    // while CloseHandle on them still succeeds.
    EXPECT_FALSE(ReadFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(WriteFile(h, buf, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(open_port(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    fake::add_port(kPort);   // plugged in again: the old handle stays dead
    EXPECT_FALSE(WriteFile(h, buf, 2, &n, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_NE(open_port(), INVALID_HANDLE_VALUE);
}

TEST_F(FakePlatform, RegistryEnumeratesInOrderAndReportsLikeWin32)
{
    // "B" is set before "A", and enumeration returns index 0 as "B", so subkeys come back in
    // insertion order, not sorted.
    fake::reg_set_string("B", "Name", "Vexilor");
    fake::reg_set_dword("A", "BluetoothPort", 0x01020304);
    HKEY sw, root, dev;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &sw), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(sw, "PassThruSupport.04.04", 0, KEY_READ, &root), ERROR_SUCCESS);
    char name[240];
    DWORD cch = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "B");
    // The returned count excludes the terminator.
    EXPECT_EQ(cch, 1u);
    cch = 1;
    // A buffer of 1 cannot hold "A" plus its NUL.
    EXPECT_EQ(RegEnumKeyExA(root, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(root, 2, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // Key and value names are matched case-insensitively, as in Win32.
    ASSERT_EQ(RegOpenKeyExA(root, "b", 0, KEY_READ, &dev), ERROR_SUCCESS);
    uint8_t data[8];
    DWORD cb = 7;
    DWORD type = 0;
    // "Vexilor" is 7 characters plus NUL, 8 bytes; a 7-byte buffer gets ERROR_MORE_DATA with the
    // needed size written back.
    EXPECT_EQ(RegQueryValueExA(dev, "NAME", nullptr, &type, data, &cb), ERROR_MORE_DATA);
    EXPECT_EQ(cb, 8u);
    cb = sizeof data;
    EXPECT_EQ(RegQueryValueExA(dev, "NAME", nullptr, &type, data, &cb), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    EXPECT_STREQ((char*)data, "Vexilor");
    EXPECT_EQ(RegQueryValueExA(dev, "Debug", nullptr, nullptr, data, &cb), ERROR_FILE_NOT_FOUND);
    // Each open handle is counted until it is closed: "Software", the root and the device key.
    EXPECT_EQ(fake::reg_open_keys(), 3);
    RegCloseKey(dev);
    RegCloseKey(root);
    RegCloseKey(sw);
    EXPECT_EQ(fake::reg_open_keys(), 0);

    // Only this subkey's open is made to fail; the status is left unpinned beyond not being
    // success.
    fake::reg_fail_open_subkey("A");
    HKEY k;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\PassThruSupport.04.04\\A", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    fake::reg_remove_root();
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\PassThruSupport.04.04", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fake::reg_open_keys(), 0);
}

TEST_F(FakePlatform, DebugListenerTakesOnlyConnectionsToTheHostOnItsPort)
{
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(0x0202, &wsa), 0);
    char host[240];
    ASSERT_EQ(gethostname(host, (int)sizeof host), 0);   // int: the Winsock form, not the C library's
    HOSTENT* he = gethostbyname(host);
    ASSERT_NE(he, nullptr);
    SOCKADDR_IN a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(8609);
    // Copies the host's first address as a 4-byte IPv4 address.
    memcpy(&a.sin_addr, he->h_addr_list[0], 4);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(s, (SOCKADDR*)&a, sizeof a), SOCKET_ERROR);   // nobody listens
    fake::debug_listen(true);
    a.sin_port = htons(8610);
    // With the listener on, only port 8609 on the host accepts; a neighbouring port still fails.
    EXPECT_EQ(connect(s, (SOCKADDR*)&a, sizeof a), SOCKET_ERROR);
    a.sin_port = htons(8609);
    ASSERT_EQ(connect(s, (SOCKADDR*)&a, sizeof a), 0);
    EXPECT_EQ(send(s, "E 3 0 x\r\n", 9, 0), 9);
    // Sent bytes are recorded as a line exactly as sent, CR LF included.
    EXPECT_EQ(fake::debug_lines(), std::vector<std::string>({"E 3 0 x\r\n"}));
    EXPECT_EQ(fake::socket_calls(), 11u);
    fake::fail_wsastartup(true);
    EXPECT_NE(WSAStartup(0x0202, &wsa), 0);
}

TEST_F(FakePlatform, ResetRestoresEverything)
{
    fake::add_port(kPort);
    open_port();
    fake::reg_set_string("X", "Name", "Vexilor");
    fake::debug_listen(true);
    // Message boxes are recorded as "caption: text" rather than shown.
    MessageBoxA(nullptr, "text", "caption", MB_OK);
    fake::press_key();
    Sleep(10);
    EXPECT_EQ(fake::message_boxes(), std::vector<std::string>({"caption: text"}));
    EXPECT_EQ(_kbhit(), 1);
    // Reset clears the clock, call counts, ports, recorded boxes, pending key presses and the
    // registry.
    fake::reset();
    EXPECT_EQ(fake::now(), 0u);
    EXPECT_EQ(fake::platform_calls(), 0u);
    EXPECT_EQ(open_port(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fake::message_boxes().empty());
    EXPECT_EQ(_kbhit(), 0);
    HKEY k;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\PassThruSupport.04.04\\X", 0, KEY_READ, &k),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
