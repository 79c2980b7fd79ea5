// Ports named by device path on Linux, against real pseudo-terminals: a path
// opens the tty itself, with the reason a port cannot be opened (another
// program holds it, the user may not open it), the device behind a COM
// name, and the walk over stand-in device folders that discovery makes.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_devices.h"
#include "platform/win32.h"

namespace {

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;

HANDLE open_port(const char* name)
{
    return CreateFileA(name, kAccess, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A pseudo-terminal whose master the test holds; `name` is its slave.
struct Pty {
    Pty()
    {
        int slave = -1;
        char path[256];
        if (openpty(&master, &slave, path, nullptr, nullptr) == 0) {
            close(slave);
            name = path;
        }
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
    }
    int master = -1;
    std::string name;
};

class SerialDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vexilor-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* sub : {"/dosdevices", "/by-id", "/dev"})
            ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0);
        setenv("VEXILOR_DOSDEVICES", (root_ + "/dosdevices").c_str(), 1);
        setenv("VEXILOR_SERIAL_FOLDERS", (root_ + "/by-id:" + root_ + "/dev").c_str(), 1);
        for (Pty* p : {&a_, &b_, &c_, &d_})
            ASSERT_FALSE(p->name.empty());
    }
    void TearDown() override
    {
        unsetenv("VEXILOR_SERIAL_FOLDERS");
        if (system(("rm -rf '" + root_ + "'").c_str()) != 0) {
        }
    }
    void Link(const std::string& target, const std::string& entry)
    {
        ASSERT_EQ(symlink(target.c_str(), (root_ + "/" + entry).c_str()), 0) << entry;
    }
    std::vector<std::string> Walk(size_t stop_after = 0)
    {
        struct Seen {
            std::vector<std::string> paths;
            size_t stop_after;
        } seen{{}, stop_after};
        uint32_t count = SerialDevicesEach(
            [](const char* path, void* context) {
                Seen* s = static_cast<Seen*>(context);
                s->paths.push_back(path);
                return s->paths.size() == s->stop_after;
            },
            &seen);
        EXPECT_EQ(count, seen.paths.size());
        return seen.paths;
    }

    std::string root_;
    Pty a_, b_, c_, d_;
};

// The stable names first, in name order, each device once; then the kernel
// names of USB serial devices not seen yet; never ttyS*, never a dangling
// link or anything that is no character device.
TEST_F(SerialDevices, WalkTakesEachDeviceOnceUnderItsStableName)
{
    Link(b_.name, "by-id/usb-Vexilor_B-if00");
    Link(a_.name, "by-id/usb-Vexilor_A-if00");
    Link("/nonexistent/ttyUSB7", "by-id/usb-Gone-if00");
    Link(a_.name, "dev/ttyUSB0");     // the same device as a stable name
    Link(c_.name, "dev/ttyS0");       // an on-board port
    Link(d_.name, "dev/ttyACM1");
    Link(c_.name, "dev/console");
    ASSERT_EQ(close(open((root_ + "/dev/ttyUSB9").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    EXPECT_EQ(Walk(), (std::vector<std::string>{root_ + "/by-id/usb-Vexilor_A-if00", root_ + "/by-id/usb-Vexilor_B-if00",
                                                root_ + "/dev/ttyACM1"}));
    // A visit that returns true ends the walk.
    EXPECT_EQ(Walk(1), (std::vector<std::string>{root_ + "/by-id/usb-Vexilor_A-if00"}));

    // Folders that do not exist are passed over; an empty list walks nothing.
    setenv("VEXILOR_SERIAL_FOLDERS", (root_ + "/missing:" + root_ + "/dev").c_str(), 1);
    EXPECT_EQ(Walk(), (std::vector<std::string>{root_ + "/dev/ttyACM1", root_ + "/dev/ttyUSB0"}));
    setenv("VEXILOR_SERIAL_FOLDERS", "", 1);
    EXPECT_TRUE(Walk().empty());
}

TEST_F(SerialDevices, SearchPlacesNameTheFoldersForTheUser)
{
    char text[512];
    ASSERT_TRUE(SerialSearchPlaces(text, sizeof text));
    EXPECT_EQ(std::string(text), root_ + "/dosdevices, " + root_ + "/by-id, " + root_ + "/dev");
    unsetenv("VEXILOR_SERIAL_FOLDERS");
    unsetenv("VEXILOR_DOSDEVICES");
    ASSERT_TRUE(SerialSearchPlaces(text, sizeof text));
    EXPECT_STREQ(text, "~/.vexilor/dosdevices, /dev");
    EXPECT_FALSE(SerialSearchPlaces(text, 10));
}

TEST_F(SerialDevices, PortPathIsTheDeviceBehindTheName)
{
    char path[SERIAL_PATH_SIZE];
    Link(a_.name, "dosdevices/com3");
    ASSERT_EQ(symlink("../by-id/usb-B", (root_ + "/dosdevices/com4").c_str()), 0);
    Link(b_.name, "by-id/usb-B");
    ASSERT_TRUE(SerialPortPath("\\\\.\\COM3", path, sizeof path));
    EXPECT_EQ(std::string(path), a_.name);
    ASSERT_TRUE(SerialPortPath("COM4", path, sizeof path));   // a relative link, resolved
    EXPECT_EQ(std::string(path), b_.name);
    EXPECT_FALSE(SerialPortPath("COM5", path, sizeof path));   // no entry
    ASSERT_TRUE(SerialPortPath("/dev/ttyUSB0", path, sizeof path));
    EXPECT_STREQ(path, "/dev/ttyUSB0");
    EXPECT_FALSE(SerialPortPath("/dev/ttyUSB0", path, 5));
    EXPECT_TRUE(SerialPathName("/dev/ttyUSB0"));
    EXPECT_FALSE(SerialPathName("dev/ttyUSB0"));
    EXPECT_FALSE(SerialPathName("COM3"));
    EXPECT_FALSE(SerialPathName(nullptr));
}

TEST_F(SerialDevices, PathOpensTheTtyItself)
{
    HANDLE h = open_port(a_.name.c_str());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "hi", 2, &put, nullptr));
    char got[2] = {};
    for (int i = 0; i < 100 && read(a_.master, got, 2) <= 0; ++i)
        usleep(10000);
    EXPECT_EQ(std::string(got, 2), "hi");
    // The same device under another name is the same port.
    Link(a_.name, "by-id/usb-A");
    EXPECT_EQ(open_port((root_ + "/by-id/usb-A").c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(CloseHandle(h));

    // Only an absolute path is one; a path too long is refused as such.
    EXPECT_EQ(open_port(a_.name.c_str() + 1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    std::string too_long = "/" + std::string(SERIAL_PATH_SIZE, 'x');
    EXPECT_EQ(open_port(too_long.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(open_port("/nonexistent/ttyUSB0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// A tty another program holds with TIOCEXCL is busy, even for root, and
// keeps the settings that program gave it.
TEST_F(SerialDevices, TtyHeldByAnotherProgramIsBusyAndUntouched)
{
    int other = open(b_.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0) << strerror(errno);
    ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(other, &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);   // a fresh terminal echoes; raw mode would not
    EXPECT_EQ(open_port(b_.name.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    struct termios after;
    ASSERT_EQ(tcgetattr(other, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // Let go as a program lets go (a pseudo-terminal keeps the flag while its
    // master is open; a serial device drops it at its last close).
    ASSERT_EQ(ioctl(other, TIOCNXCL), 0);
    close(other);
    HANDLE h = open_port(b_.name.c_str());
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

// A process that ends with its port open (as the updater always does) left
// TIOCEXCL on the pseudo-terminal, and every later client found it busy.
TEST_F(SerialDevices, ProcessEndingWithItsPortOpenLeftItBusy)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = open_port(b_.name.c_str());
        exit(h == INVALID_HANDLE_VALUE ? 1 : 0);   // no CloseHandle
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not open the port";
    int probe = open(b_.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(probe, 0) << strerror(errno);
    int held = 1;
    ASSERT_EQ(ioctl(probe, TIOCGEXCL, &held), 0);
    close(probe);
    EXPECT_EQ(held, 0);
    HANDLE h = open_port(b_.name.c_str());
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
}

// A tty the user may not open is an access denied. Run as an unprivileged
// user (nobody) in a child, as root would open it anyway.
TEST_F(SerialDevices, TtyTheUserMayNotOpenIsAccessDenied)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the probe as an unprivileged user";
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chmod(c_.name.c_str(), 0600), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        HANDLE h = open_port(c_.name.c_str());
        if (h != INVALID_HANDLE_VALUE)
            _exit(1);
        _exit(GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: another error, 3: could not become nobody";
}

}  // namespace
