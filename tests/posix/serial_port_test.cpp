// COM ports of the Linux platform layer against real pseudo-terminals: the
// test holds the master side, the layer opens the slave through a temporary
// dosdevices folder whose entry "com7" links to it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// The COM number each test's dosdevices entry is created for. kPortName must name the same number.
constexpr unsigned kPort = 7;
constexpr const char kPortName[] = "\\\\.\\COM7";
// The driver's read total time-out. Tests time their idle reads against it.
constexpr DWORD kReadTotalMs = 16;
// The driver's write total time-out. A write that cannot finish ends after this long.
constexpr DWORD kWriteTotalMs = 250;
constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since`, measured on the steady clock so that changes to the wall clock
// cannot skew time-out checks.
long elapsed_ms(Clock::time_point since) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Opens for reading and writing with share mode 0, the way every test opens its port.
HANDLE open_port(const char* name) {
    return CreateFileA(name, kAccess, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// True when the handle, read as a number, is above 0 and fits in a signed 32-bit integer.
// INVALID_HANDLE_VALUE (-1) and null both fail this.
bool fits_handle_variable(HANDLE h) {
    intptr_t value = (intptr_t)h;
    return value > 0 && value <= INT32_MAX;
}

// A temporary folder with the given entries, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vexilor-posix-XXXXXX";
        // mkdtemp fills in the X characters and creates the folder with that name.
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() {
        // Removes the folder and every link in it. The result of rm is only consumed.
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each test gets a fresh pseudo-terminal and a fresh folder in which com7 links to its slave.
// Handles opened through open_tracked are closed in TearDown.
class PtyPort : public ::testing::Test {
protected:
    void SetUp() override {
        int slave = -1;
        char name[256];
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0) << strerror(errno);
        // The slave is closed at once, because the layer opens it again by name through the com7
        // link.
        close(slave);
        slave_name_ = name;
        // Non-blocking, so a read in master_read never stalls once poll has reported data, and the
        // test thread never waits on the master.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        link_entry(kPort, slave_name_);
        // VEXILOR_DOSDEVICES tells the layer where to look for comN entries. folder_ already
        // exists here, because it is a member constructed before SetUp runs.
        setenv("VEXILOR_DOSDEVICES", folder_.path().c_str(), 1);
    }

    void TearDown() override {
        // Closes ports that are still open, including those of a test that failed between open and
        // close. Then it closes the master, unless a test has already taken it over and set
        // master_ to -1.
        for (HANDLE h : opened_) CloseHandle(h);
        if (master_ >= 0) close(master_);
    }

    void link_entry(unsigned number, const std::string& target) {
        // An entry is "com" in lowercase followed by the number without leading zeros, for example
        // com13 for COM13.
        std::string entry = folder_.path() + "/com" + std::to_string(number);
        ASSERT_EQ(symlink(target.c_str(), entry.c_str()), 0) << strerror(errno);
    }

    HANDLE open_tracked(const char* name = kPortName) {
        HANDLE h = open_port(name);
        // Only real handles are recorded, so TearDown never passes INVALID_HANDLE_VALUE to
        // CloseHandle.
        if (h != INVALID_HANDLE_VALUE) opened_.push_back(h);
        return h;
    }

    void close_tracked(HANDLE h) {
        EXPECT_TRUE(CloseHandle(h));
        // The handle is dropped from the list so that TearDown does not close it a second time.
        for (auto it = opened_.begin(); it != opened_.end(); ++it) {
            if (*it == h) {
                opened_.erase(it);
                break;
            }
        }
    }

    // The time-outs the serial driver sets.
    static void set_driver_timeouts(HANDLE h, DWORD read_total = kReadTotalMs) {
        // The fields follow COMMTIMEOUTS order: no interval time-out and no multipliers,
        // read_total as the read constant, and kWriteTotalMs as the write constant.
        COMMTIMEOUTS t = {0, 0, read_total, 0, kWriteTotalMs};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }

    void master_write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    // Collects what the port sent until `count` bytes or `timeout_ms`.
    std::vector<uint8_t> master_read(size_t count, int timeout_ms = 1000) {
        std::vector<uint8_t> got;
        auto start = Clock::now();
        // Polls in 10 ms steps until count bytes have come or timeout_ms has passed. The result
        // may be short, and the calling test compares it as a whole.
        while (got.size() < count && elapsed_ms(start) < timeout_ms) {
            struct pollfd pfd = {master_, POLLIN, 0};
            // If nothing arrives within 10 ms, go round again and check the time.
            if (poll(&pfd, 1, 10) <= 0) continue;
            uint8_t buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    void close_master() {
        // master_ becomes -1 so that TearDown does not close the descriptor again.
        close(master_);
        master_ = -1;
    }

    TempFolder folder_;
    std::string slave_name_;
    int master_ = -1;
    std::vector<HANDLE> opened_;
};

std::vector<uint8_t> pattern(size_t count) {
    std::vector<uint8_t> bytes(count);
    // Byte i is i*7+3 modulo 256: 3, 10, 17 and so on, with i=37 wrapping to 6. A dropped,
    // repeated or moved byte therefore changes the sequence.
    for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(i * 7 + 3);
    return bytes;
}

TEST_F(PtyPort, OpensByDeviceNameAndPlainNameInAnyCase) {
    // The device form and the plain form, in any case, all map to the same com7 entry.
    for (const char* name : {"\\\\.\\COM7", "COM7", "com7", "\\\\.\\Com7"}) {
        SCOPED_TRACE(name);
        HANDLE h = open_tracked(name);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_TRUE(fits_handle_variable(h));
        close_tracked(h);
    }
}

TEST_F(PtyPort, HandlesAreDistinctSmallPositiveNumbers) {
    int master2 = -1, slave2 = -1;
    char name2[256];
    // A second pseudo-terminal behind com8, so that two ports can be open at once.
    ASSERT_EQ(openpty(&master2, &slave2, name2, nullptr, nullptr), 0);
    close(slave2);
    link_entry(8, name2);
    HANDLE a = open_tracked("COM7");
    HANDLE b = open_tracked("COM8");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fits_handle_variable(a));
    EXPECT_TRUE(fits_handle_variable(b));
    // Only b is closed here. a stays in opened_ for TearDown, and the test closes the second
    // master itself.
    close_tracked(b);
    close(master2);
}

TEST_F(PtyPort, NamesOfAnyOtherFormAreNotFound) {
    const char* names[] = {"",          "COM",          "COM0",        "COM07",
                           "COM7x",     "COM 7",        "\\\\.\\COM",  "\\\\?\\COM7",
                           "LPT1",      "..\\COM7",     "com7/../com7", "/dev/null",
                           "COM99999999999"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The code is cleared first, so the check proves the failed open set it.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(open_port(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(open_port(nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(PtyPort, MissingPortIsFileNotFound) {
    // No com12 entry exists.
    EXPECT_EQ(open_port("\\\\.\\COM12"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    // An entry whose tty is gone, and an entry that is not a tty.
    link_entry(13, "/dev/pts/no-such-terminal");
    EXPECT_EQ(open_port("COM13"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    std::string plain = folder_.path() + "/plain-file";
    FILE* f = fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // A link to a plain file is refused just like a missing entry.
    link_entry(14, plain);
    EXPECT_EQ(open_port("COM14"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(PtyPort, DefaultFolderIsBelowHome) {
    // Without VEXILOR_DOSDEVICES, the entries come from .vexilor/dosdevices below HOME.
    unsetenv("VEXILOR_DOSDEVICES");
    TempFolder home;
    std::string folder = home.path() + "/.vexilor/dosdevices";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    ASSERT_EQ(symlink(slave_name_.c_str(), (folder + "/com7").c_str()), 0);
    setenv("HOME", home.path().c_str(), 1);
    // Opened by kPortName. The handle is closed in TearDown, while the temporary home folder has
    // already been removed.
    HANDLE h = open_tracked();
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(PtyPort, SecondOpenInThisProcessIsDeniedUntilClosed) {
    HANDLE first = open_tracked();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // While the first handle is open, both name forms are refused and set ERROR_SHARING_VIOLATION.
    for (const char* name : {"\\\\.\\COM7", "COM7"}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(open_tracked(name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
    }
    // The same tty behind another entry is still the same port.
    link_entry(9, slave_name_);
    EXPECT_EQ(open_tracked("COM9"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);

    // Closing the first handle frees the port for a new open.
    close_tracked(first);
    HANDLE again = open_tracked();
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(PtyPort, SecondOpenFromAnotherProcessIsDenied) {
    // The child is forked before the port is opened, so it shares neither the
    // handle table nor the open file with this process.
    int go[2];
    // The pipe tells the child when to try: its read waits until the parent holds the port.
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        close(go[1]);
        // Exit code 3 means the pipe closed without the go byte, as happens when the parent stops
        // before sending it.
        if (read(go[0], &c, 1) != 1) _exit(3);
        HANDLE h = open_port(kPortName);
        if (h != INVALID_HANDLE_VALUE) _exit(1);
        _exit(GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 2);
    }
    close(go[0]);
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The byte is sent only after open_tracked has succeeded, so the child tries while the port is
    // held.
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child opened the port, 2: wrong error";
}

TEST_F(PtyPort, AnyLineRateIsAcceptedAndReadBack) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The rates include non-standard ones such as 750000 and 31250, and each must read back
    // exactly.
    for (DWORD rate : {750000u, 115200u, 500000u, 31250u, 9600u}) {
        SCOPED_TRACE(rate);
        DCB dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = rate;
        ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
        DCB back;
        // The 0xA5 fill shows that GetCommState wrote the rate rather than leaving what was there.
        memset(&back, 0xA5, sizeof back);
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, rate);
    }
}

TEST_F(PtyPort, DriverSettingsReadBackExactly) {
    // The control block com_open writes: fields termios cannot hold come back
    // as set, the others as the kernel holds them.
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 750000;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = 0;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    dcb.XonLim = 64;
    dcb.XoffLim = 16;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    dcb.wReserved1 = 0;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    DCB back;
    ASSERT_TRUE(GetCommState(h, &back));
    // The whole block compares equal byte for byte, so every field round-trips, both those set
    // here and those kept from the first GetCommState.
    EXPECT_EQ(memcmp(&back, &dcb, sizeof dcb), 0);
    EXPECT_EQ(back.BaudRate, 750000u);
    EXPECT_EQ(back.fOutxCtsFlow, 1u);
    EXPECT_EQ(back.fRtsControl, (DWORD)RTS_CONTROL_ENABLE);
    EXPECT_EQ(back.fDtrControl, (DWORD)DTR_CONTROL_DISABLE);
    EXPECT_EQ(back.XonLim, 64);
    EXPECT_EQ(back.XoffLim, 16);
}

TEST_F(PtyPort, FieldsWithoutTermiosCounterpartKeepTheirValues) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    // Each field is set to a value other than the one the previous test used, and every one must
    // read back as set.
    dcb.fOutxDsrFlow = 1;
    dcb.fDsrSensitivity = 1;
    dcb.fTXContinueOnXoff = 1;
    dcb.fErrorChar = 1;
    dcb.fNull = 1;
    dcb.fAbortOnError = 1;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.XonLim = 1234;
    dcb.XoffLim = 321;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1A;
    dcb.EvtChar = '\n';
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.XonChar = 0x21;
    dcb.XoffChar = 0x23;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    DCB back;
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.fOutxDsrFlow, 1u);
    EXPECT_EQ(back.fDsrSensitivity, 1u);
    EXPECT_EQ(back.fTXContinueOnXoff, 1u);
    EXPECT_EQ(back.fErrorChar, 1u);
    EXPECT_EQ(back.fNull, 1u);
    EXPECT_EQ(back.fAbortOnError, 1u);
    EXPECT_EQ(back.fDtrControl, (DWORD)DTR_CONTROL_HANDSHAKE);
    EXPECT_EQ(back.fRtsControl, (DWORD)RTS_CONTROL_TOGGLE);
    EXPECT_EQ(back.XonLim, 1234);
    EXPECT_EQ(back.XoffLim, 321);
    EXPECT_EQ(back.ErrorChar, '?');
    EXPECT_EQ(back.EofChar, 0x1A);
    EXPECT_EQ(back.EvtChar, '\n');
    EXPECT_EQ(back.fOutX, 1u);
    EXPECT_EQ(back.fInX, 1u);
    EXPECT_EQ(back.XonChar, 0x21);
    EXPECT_EQ(back.XoffChar, 0x23);
}

TEST_F(PtyPort, PseudoTerminalKeepsEightDataBitsWithoutParity) {
    // The pty driver forces CS8 and clears PARENB; GetCommState reports the
    // line as the kernel runs it, not as it was asked for. Stop bits stay.
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(h, &dcb)) << GetLastError();
    DCB back;
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);
}

TEST_F(PtyPort, ImpossibleLineSettingsAreRejected) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        DWORD baud;
        BYTE size;
        BYTE parity;
        BYTE stop;
    } cases[] = {
        {"rate 0", 0, 8, NOPARITY, ONESTOPBIT},
        {"4 data bits", 9600, 4, NOPARITY, ONESTOPBIT},
        {"9 data bits", 9600, 9, NOPARITY, ONESTOPBIT},
        {"parity 5", 9600, 8, 5, ONESTOPBIT},
        {"stop bits 3", 9600, 8, NOPARITY, 3},
        {"1.5 stop bits with 8 data bits", 9600, 8, NOPARITY, ONE5STOPBITS},
        {"2 stop bits with 5 data bits", 9600, 5, NOPARITY, TWOSTOPBITS},
    };
    DCB good;
    ASSERT_TRUE(GetCommState(h, &good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the working block and changes only the rate, data size, parity and
        // stop bits.
        DCB dcb = good;
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.size;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stop;
        EXPECT_FALSE(SetCommState(h, &dcb));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        // A refused block leaves the line as it was, so the rate still reads as it did before the
        // call.
        EXPECT_EQ(back.BaudRate, good.BaudRate);
    }
}

TEST_F(PtyPort, TimeoutsAndQueueSizesAreKeptPerHandle) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Five different values, so a swapped or dropped field makes the memcmp fail.
    COMMTIMEOUTS set = {1, 2, 3, 4, 5};
    ASSERT_TRUE(SetCommTimeouts(h, &set));
    COMMTIMEOUTS got = {};
    ASSERT_TRUE(GetCommTimeouts(h, &got));
    EXPECT_EQ(memcmp(&got, &set, sizeof set), 0);

    // The queue sizes given to SetupComm are the ones GetCommProperties reports as current.
    ASSERT_TRUE(SetupComm(h, 32768, 16384));
    COMMPROP prop;
    // The 0xA5 fill shows which fields GetCommProperties actually filled in.
    memset(&prop, 0xA5, sizeof prop);
    ASSERT_TRUE(GetCommProperties(h, &prop));
    EXPECT_EQ(prop.dwCurrentRxQueue, 32768u);
    EXPECT_EQ(prop.dwCurrentTxQueue, 16384u);
    EXPECT_EQ(prop.wPacketLength, sizeof prop);
    EXPECT_NE(prop.dwMaxBaud, 0u);
    EXPECT_NE(prop.dwSettableBaud, 0u);
}

TEST_F(PtyPort, IdleReadReturnsEmptyAfterTheTotalTimeout) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h);
    // Three reads in a row. Each waits out the 16 ms total and returns success with no bytes, so
    // nothing from one read carries over to the next.
    for (int i = 0; i < 3; ++i) {
        uint8_t buf[64];
        DWORD n = 99;
        auto start = Clock::now();
        ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << GetLastError();
        long ms = elapsed_ms(start);
        EXPECT_EQ(n, 0u);
        // The 10 ms lower bound allows for timer rounding below 16 ms. The 200 ms upper bound
        // leaves room for scheduling.
        EXPECT_GE(ms, 10);
        EXPECT_LE(ms, 200);
    }
}

TEST_F(PtyPort, BytesTravelBothWays) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h);

    // 300 bytes go out in one WriteFile and must arrive at the master whole and in order.
    std::vector<uint8_t> out = pattern(300);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, out.data(), (DWORD)out.size(), &written, nullptr)) << GetLastError();
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(master_read(out.size()), out);

    // Raw mode: CR, LF, XON/XOFF and the interrupt character pass unchanged.
    std::vector<uint8_t> in = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x00, 0xFF, 0x7F, 0x04};
    master_write(in);
    std::vector<uint8_t> got(in.size());
    DWORD n = 0;
    // The nine bytes are already in the pty, so one read within the 16 ms total returns all of
    // them.
    ASSERT_TRUE(ReadFile(h, got.data(), (DWORD)got.size(), &n, nullptr));
    got.resize(n);
    EXPECT_EQ(got, in);
}

TEST_F(PtyPort, ReadReturnsWhatArrivedWhenTheTimeoutEnds) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h);
    // Five bytes against a 100-byte request: the read waits out its 16 ms total and returns the
    // five as a success.
    master_write({1, 2, 3, 4, 5});
    uint8_t buf[100];
    DWORD n = 0;
    auto start = Clock::now();
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_LE(elapsed_ms(start), 200);
    EXPECT_EQ(buf[0], 1);
    EXPECT_EQ(buf[4], 5);
}

TEST_F(PtyPort, ReadReturnsAsSoonAsTheCountArrived) {
    // A long total time-out: the read must end when the last byte comes,
    // gathering bytes that arrive in pieces while it waits.
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h, 5000);
    // The thread gets its own copy of the descriptor.
    int master = master_;
    std::thread sender([master] {
        const uint8_t first[] = {10, 11};
        const uint8_t second[] = {12, 13};
        // Two bytes arrive at about 30 ms and two more at about 60 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (write(master, first, sizeof first) != (ssize_t)sizeof first) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (write(master, second, sizeof second) != (ssize_t)sizeof second) return;
    });
    uint8_t buf[4] = {};
    DWORD n = 0;
    auto start = Clock::now();
    BOOL ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
    long ms = elapsed_ms(start);
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[3], 13);
    // At least 40 ms shows the read waited for the second pair. Under 2000 ms shows it did not run
    // on to the 5000 ms total.
    EXPECT_GE(ms, 40);
    EXPECT_LT(ms, 2000);
}

TEST_F(PtyPort, ReadIntervalAndImmediateModes) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t buf[16];
    DWORD n = 0;

    // MAXDWORD interval, no totals: return at once with what is there.
    COMMTIMEOUTS at_once = {0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &at_once));
    auto start = Clock::now();
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_LT(elapsed_ms(start), 50);

    // An interval time-out ends the read after a gap once bytes came, long
    // before the total.
    COMMTIMEOUTS gap = {20, 0, 5000, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &gap));
    // The data is written before the read starts. With a 20 ms interval, the read ends about 20 ms
    // after the third byte.
    master_write({7, 8, 9});
    start = Clock::now();
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_LT(elapsed_ms(start), 1000);
}

TEST_F(PtyPort, WriteGivesUpAfterTheWriteTimeoutAndReportsTheCount) {
    // Nobody reads the master side: the tty's buffer fills and the write
    // ends after its 250 ms with what went out, as a success.
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h);
    // 1 MiB is far more than the tty buffers while nobody reads the master.
    std::vector<uint8_t> big(1 << 20, 0x55);
    DWORD written = 0;
    auto start = Clock::now();
    ASSERT_TRUE(WriteFile(h, big.data(), (DWORD)big.size(), &written, nullptr)) << GetLastError();
    long ms = elapsed_ms(start);
    EXPECT_GT(written, 0u);
    // The written count lies strictly between 0 and the full size: some bytes went out, and the
    // rest did not within the write time-out.
    EXPECT_LT(written, big.size());
    // Between 200 and 2000 ms, around the 250 ms write time-out.
    EXPECT_GE(ms, 200);
    EXPECT_LT(ms, 2000);
}

TEST_F(PtyPort, ClosedOtherSideFailsReadAndWriteAtOnce) {
    // A read with a 5 s total must not wait, and must not spin: each call
    // fails promptly with a disconnect code.
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h, 5000);
    // The slave loses its other side before any call is made.
    close_master();
    for (int i = 0; i < 3; ++i) {
        uint8_t buf[32];
        DWORD n = 99;
        auto start = Clock::now();
        EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
        EXPECT_LT(elapsed_ms(start), 1000);
        // A failed read sets the count to 0, overwriting the 99.
        EXPECT_EQ(n, 0u);
        DWORD err = GetLastError();
        // Either disconnect code is accepted.
        EXPECT_TRUE(err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_GEN_FAILURE) << err;

        start = Clock::now();
        DWORD written = 99;
        EXPECT_FALSE(WriteFile(h, buf, sizeof buf, &written, nullptr));
        EXPECT_LT(elapsed_ms(start), 1000);
        err = GetLastError();
        EXPECT_TRUE(err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_GEN_FAILURE) << err;
    }
    EXPECT_TRUE(CloseHandle(h));
    // The handle is already closed, so the list is emptied to keep TearDown from closing it again.
    opened_.clear();
}

TEST_F(PtyPort, ReadWaitingForDataFailsWhenTheOtherSideCloses) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h, 5000);
    int master = master_;
    // The thread takes over the master, and -1 keeps TearDown from closing it as well.
    master_ = -1;
    std::thread closer([master] {
        // The master is closed at about 50 ms, while ReadFile is waiting on its 5000 ms total.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(master);
    });
    uint8_t buf[32];
    DWORD n = 0;
    auto start = Clock::now();
    BOOL ok = ReadFile(h, buf, sizeof buf, &n, nullptr);
    long ms = elapsed_ms(start);
    closer.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(ms, 2000);
    DWORD err = GetLastError();
    EXPECT_TRUE(err == ERROR_DEVICE_NOT_CONNECTED || err == ERROR_GEN_FAILURE) << err;
}

TEST_F(PtyPort, PurgeDiscardsPendingInput) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    set_driver_timeouts(h);
    master_write({1, 2, 3, 4});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));   // let the pty pass them on
    // All four purge flags are set. Afterwards the bytes written before are gone, and the read
    // returns 0 after its total.
    ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
    uint8_t buf[8];
    DWORD n = 99;
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // A mask with a bit outside the purge flags is refused.
    EXPECT_FALSE(PurgeComm(h, 0x10));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(PtyPort, BreakIsAcceptedOnAPseudoTerminal) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A pseudo-terminal has no real line, yet setting and clearing a break both succeed.
    EXPECT_TRUE(SetCommBreak(h)) << GetLastError();
    EXPECT_TRUE(ClearCommBreak(h)) << GetLastError();
}

TEST_F(PtyPort, ClosedOrUnknownHandlesAreInvalid) {
    HANDLE h = open_tracked();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    close_tracked(h);
    uint8_t buf[4];
    DWORD n = 0;
    DCB dcb;
    COMMTIMEOUTS t = {};
    COMMPROP prop;
    // A closed handle, INVALID_HANDLE_VALUE, null and a number never returned are each refused by
    // every call. The error code is checked after ReadFile and after CloseHandle.
    for (HANDLE bad : {h, INVALID_HANDLE_VALUE, (HANDLE)nullptr, (HANDLE)(intptr_t)12345}) {
        EXPECT_FALSE(ReadFile(bad, buf, sizeof buf, &n, nullptr));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
        EXPECT_FALSE(WriteFile(bad, buf, sizeof buf, &n, nullptr));
        EXPECT_FALSE(GetCommState(bad, &dcb));
        EXPECT_FALSE(SetCommState(bad, &dcb));
        EXPECT_FALSE(SetCommTimeouts(bad, &t));
        EXPECT_FALSE(GetCommProperties(bad, &prop));
        EXPECT_FALSE(PurgeComm(bad, PURGE_RXCLEAR));
        EXPECT_FALSE(SetupComm(bad, 1, 1));
        EXPECT_FALSE(SetCommBreak(bad));
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    }
}

}  // namespace
