// COM ports on Linux ttys: CreateFileA on "\\.\COMn" opens the tty behind the
// dosdevices entry "comn", on a device path (/dev/ttyUSB0) that tty itself
// (non-blocking, no controlling terminal, raw mode, held exclusively); the comm calls map the DCB onto termios and modem lines
// and keep per handle what termios cannot hold (the DCB as set, time-outs,
// queue sizes). ReadFile/WriteFile follow the COMMTIMEOUTS contract with a
// CLOCK_MONOTONIC deadline and poll, and fail, instead of spinning, once the
// other side is gone.
//
// Handles are small positive numbers (kHandleBase + slot), so they fit the
// signed 32-bit handle variable of the serial driver and never equal
// INVALID_HANDLE_VALUE.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/dosdevices.h"
#include "platform/posix/tty_line.h"
#include "platform/serial_devices.h"
#include "platform/win32.h"

namespace {

constexpr int kMaxPorts = 32;
constexpr intptr_t kHandleBase = 0x100;
constexpr DWORD kNoTimeout = 0xFFFFFFFFu;          // MAXDWORD in COMMTIMEOUTS
constexpr DWORD kDefaultQueueSize = 4096;          // the kernel's tty buffer
constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr uint32_t kBaudTolerancePercent = 3;      // a UART further off than this cannot talk
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr WORD kDefaultXonLim = 2048;
constexpr WORD kDefaultXoffLim = 512;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

// COMMPROP values as Windows reports them for a serial port.
constexpr WORD kCommPropVersion = 2;
constexpr DWORD kSpSerialComm = 0x00000001;
constexpr DWORD kPstRs232 = 0x00000001;
constexpr DWORD kBaudUser = 0x10000000;
constexpr DWORD kMaxBaud = kBaudUser;              // any rate
constexpr DWORD kProvCapabilities = 0x0001 | 0x0002 | 0x0008 | 0x0010 | 0x0020 | 0x0040 | 0x0080;
// PCF_DTRDSR RTSCTS PARITY_CHECK XONXOFF SETXCHAR TOTALTIMEOUTS INTTIMEOUTS
constexpr DWORD kSettableParams = 0x007F;          // SP_PARITY .. SP_PARITY_CHECK
constexpr WORD kSettableData = 0x000F;             // DATABITS_5 .. DATABITS_8
constexpr WORD kSettableStopParity = 0x1F07;       // STOPBITS_10/15/20, PARITY_NONE .. SPACE

struct PortSlot {
    bool used;
    int fd;
    dev_t device;
    DCB dcb;              // as last set; line fields are read back from termios
    COMMTIMEOUTS timeouts;
    DWORD rx_queue;
    DWORD tx_queue;
};

PortSlot ports[kMaxPorts];

PortSlot* slot_of(HANDLE h) {
    intptr_t index = (intptr_t)h - kHandleBase;
    if (index < 0 || index >= kMaxPorts || !ports[index].used) return nullptr;
    return &ports[index];
}

HANDLE handle_of(int index) { return (HANDLE)(kHandleBase + index); }

BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// Errors of open(): what an application sees when naming a port. A port
// held by another program (TIOCEXCL, flock) is a sharing violation, one the
// user may not open (the dialout group) a denied access.
DWORD open_error(int err) {
    switch (err) {
        case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
        case EBUSY: case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EIO: return ERROR_GEN_FAILURE;
        default: return ERROR_FILE_NOT_FOUND;   // ENOENT, ENXIO, ENODEV, ELOOP, ...
    }
}

// Errors on an open port: a vanished device is reported as such.
DWORD io_error(int err) {
    switch (err) {
        case EIO: case ENXIO: case ENODEV: case EPIPE: case ESHUTDOWN: case ENOTCONN:
            return ERROR_DEVICE_NOT_CONNECTED;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EBADF: return ERROR_INVALID_HANDLE;
        default: return ERROR_GEN_FAILURE;
    }
}

// A pseudo-terminal has no modem lines and no break: it refuses these.
bool refused_by_pty(int err) { return err == ENOTTY || err == EINVAL; }

int64_t monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * kNsPerSecond + now.tv_nsec;
}

// Waits for `events` until `deadline_ns` (-1: no limit). Returns the poll
// events, 0 at the deadline, -1 with errno on failure.
int wait_for(int fd, short events, int64_t deadline_ns) {
    for (;;) {
        struct pollfd pfd = {fd, events, 0};
        struct timespec limit;
        struct timespec* limit_ptr = nullptr;
        if (deadline_ns >= 0) {
            int64_t left = deadline_ns - monotonic_ns();
            if (left <= 0) return 0;
            limit.tv_sec = (time_t)(left / kNsPerSecond);
            limit.tv_nsec = (long)(left % kNsPerSecond);
            limit_ptr = &limit;
        }
        int rc = ppoll(&pfd, 1, limit_ptr, nullptr);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return rc;
        return pfd.revents;
    }
}

constexpr short kHangupEvents = POLLHUP | POLLERR | POLLNVAL;
constexpr int64_t kWriteRetryNs = 2 * kNsPerMs;   // a blocked write looks again this often

void dcb_from_line(DCB* dcb, const TtyLine& line) {
    dcb->BaudRate = line.baud;
    dcb->ByteSize = line.data_bits;
    dcb->Parity = line.parity;
    dcb->StopBits = line.stop_bits;
    dcb->fParity = line.parity_check ? 1 : 0;
    dcb->fOutX = line.xon_output ? 1 : 0;
    dcb->fInX = line.xoff_input ? 1 : 0;
    dcb->XonChar = line.xon_char;
    dcb->XoffChar = line.xoff_char;
}

// The block as a freshly opened port reports it: Linux raises DTR and RTS on
// open; raw mode has no flow control.
void initial_dcb(DCB* dcb, const TtyLine& line) {
    memset(dcb, 0, sizeof *dcb);
    dcb->DCBlength = sizeof *dcb;
    dcb->fBinary = 1;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    dcb->fTXContinueOnXoff = 1;
    dcb->XonLim = kDefaultXonLim;
    dcb->XoffLim = kDefaultXoffLim;
    dcb_from_line(dcb, line);
    dcb->XonChar = kXon;
    dcb->XoffChar = kXoff;
}

bool rate_matches(uint32_t wanted, uint32_t actual) {
    uint64_t diff = wanted > actual ? wanted - actual : actual - wanted;
    return diff * 100 <= (uint64_t)wanted * kBaudTolerancePercent;
}

// Total time-out of a transfer in ns, or -1 when the time-outs set none.
int64_t total_timeout_ns(DWORD multiplier, DWORD constant, DWORD count) {
    if (multiplier == 0 && constant == 0) return -1;
    return ((int64_t)multiplier * count + constant) * kNsPerMs;
}

void release(PortSlot* slot) {
    tty_set_exclusive(slot->fd, false);
    flock(slot->fd, LOCK_UN);
    close(slot->fd);
    memset(slot, 0, sizeof *slot);
}

// A process that ends with its ports open (the updater never closes its
// port) gives up their exclusive hold, as a Windows handle ends with its
// process: a pseudo-terminal would otherwise keep TIOCEXCL while its master
// is open and refuse every later client.
void release_at_exit() {
    for (PortSlot& slot : ports)
        if (slot.used) tty_set_exclusive(slot.fd, false);
}
bool release_registered = false;

}  // namespace

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/,
                          DWORD dwCreationDisposition, DWORD /*dwFlagsAndAttributes*/,
                          HANDLE /*hTemplateFile*/) {
    // A COM port is always opened exclusively, whatever the share mode says.
    char path[DOSDEV_PATH_SIZE];
    if (SerialPathName(lpFileName)) {
        if (strnlen(lpFileName, sizeof path) == sizeof path) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        memcpy(path, lpFileName, strlen(lpFileName) + 1);
    } else {
        uint32_t number = dosdev_port_number(lpFileName);
        if (number == 0 || !dosdev_entry_path(number, path, sizeof path)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int index = 0;
    while (index < kMaxPorts && ports[index].used) ++index;
    if (index == kMaxPorts) {
        SetLastError(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }

    bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
    bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
    int mode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    int fd = open(path, mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(open_error(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
        close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);   // not a serial device
        return INVALID_HANDLE_VALUE;
    }
    // Exclusive: this process by device number, any process by flock, which
    // (unlike TIOCEXCL) also holds against root.
    for (const PortSlot& other : ports) {
        if (other.used && other.device == info.st_rdev) {
            close(fd);
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    // A tty another program holds by TIOCEXCL alone is left alone too: its
    // settings are not touched.
    bool held = false;
    if (tty_get_exclusive(fd, &held) == 0 && held) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    if (!release_registered) release_registered = atexit(release_at_exit) == 0;
    tty_set_exclusive(fd, true);

    TtyLine line;
    int err = tty_make_raw(fd);
    if (err == 0) err = tty_get_line(fd, &line);
    if (err != 0) {
        tty_set_exclusive(fd, false);
        close(fd);
        SetLastError(io_error(err));
        return INVALID_HANDLE_VALUE;
    }
    PortSlot* slot = &ports[index];
    memset(slot, 0, sizeof *slot);
    slot->used = true;
    slot->fd = fd;
    slot->device = info.st_rdev;
    initial_dcb(&slot->dcb, line);
    slot->rx_queue = kDefaultQueueSize;
    slot->tx_queue = kDefaultQueueSize;
    return handle_of(index);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    PortSlot* slot = slot_of(hObject);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    release(slot);
    return TRUE;
}

BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpDCB == nullptr) return fail(ERROR_INVALID_PARAMETER);
    TtyLine line;
    int err = tty_get_line(slot->fd, &line);
    if (err != 0) return fail(io_error(err));
    *lpDCB = slot->dcb;
    dcb_from_line(lpDCB, line);
    return TRUE;
}

BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpDCB == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (lpDCB->fDtrControl > DTR_CONTROL_HANDSHAKE) return fail(ERROR_INVALID_PARAMETER);

    TtyLine before;
    int err = tty_get_line(slot->fd, &before);
    if (err != 0) return fail(io_error(err));
    TtyLine line;
    line.baud = lpDCB->BaudRate;
    line.data_bits = lpDCB->ByteSize;
    line.parity = lpDCB->Parity;
    line.stop_bits = lpDCB->StopBits;
    line.parity_check = lpDCB->fParity != 0;
    line.rts_cts = lpDCB->fOutxCtsFlow != 0 || lpDCB->fRtsControl == RTS_CONTROL_HANDSHAKE;
    line.xon_output = lpDCB->fOutX != 0;
    line.xoff_input = lpDCB->fInX != 0;
    line.xon_char = lpDCB->XonChar;
    line.xoff_char = lpDCB->XoffChar;
    err = tty_set_line(slot->fd, &line);
    if (err != 0) return fail(io_error(err));

    // A UART that rounded the rate far off would only produce garbage.
    TtyLine now;
    err = tty_get_line(slot->fd, &now);
    if (err != 0) return fail(io_error(err));
    if (!rate_matches(line.baud, now.baud)) {
        tty_set_line(slot->fd, &before);
        return fail(ERROR_INVALID_PARAMETER);
    }

    // DTR and RTS handshake have no separate switch here: the line is raised
    // (RTS handshake is CRTSCTS, set above). RTS toggle leaves RTS low, its
    // idle state. A pseudo-terminal refuses both lines: it has none.
    bool dtr = lpDCB->fDtrControl != DTR_CONTROL_DISABLE;
    bool rts = lpDCB->fRtsControl == RTS_CONTROL_ENABLE ||
               lpDCB->fRtsControl == RTS_CONTROL_HANDSHAKE;
    err = tty_set_dtr(slot->fd, dtr);
    if (err != 0 && !refused_by_pty(err)) return fail(io_error(err));
    err = tty_set_rts(slot->fd, rts);
    if (err != 0 && !refused_by_pty(err)) return fail(io_error(err));

    slot->dcb = *lpDCB;
    return TRUE;
}

BOOL WINAPI SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    // The kernel's tty buffers have their own size; the request is recorded
    // and reported back by GetCommProperties, as Windows does.
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    slot->rx_queue = dwInQueue;
    slot->tx_queue = dwOutQueue;
    return TRUE;
}

BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if ((dwFlags & ~kPurgeFlags) != 0) return fail(ERROR_INVALID_PARAMETER);
    // The abort flags have nothing to abort: transfers here are synchronous.
    int err = tty_flush(slot->fd, (dwFlags & PURGE_RXCLEAR) != 0, (dwFlags & PURGE_TXCLEAR) != 0);
    if (err != 0) return fail(io_error(err));
    return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpCommTimeouts == nullptr) return fail(ERROR_INVALID_PARAMETER);
    slot->timeouts = *lpCommTimeouts;
    return TRUE;
}

BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpCommTimeouts == nullptr) return fail(ERROR_INVALID_PARAMETER);
    *lpCommTimeouts = slot->timeouts;
    return TRUE;
}

BOOL WINAPI GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpCommProp == nullptr) return fail(ERROR_INVALID_PARAMETER);
    memset(lpCommProp, 0, sizeof *lpCommProp);
    lpCommProp->wPacketLength = sizeof *lpCommProp;
    lpCommProp->wPacketVersion = kCommPropVersion;
    lpCommProp->dwServiceMask = kSpSerialComm;
    lpCommProp->dwMaxBaud = kMaxBaud;
    lpCommProp->dwProvSubType = kPstRs232;
    lpCommProp->dwProvCapabilities = kProvCapabilities;
    lpCommProp->dwSettableParams = kSettableParams;
    lpCommProp->dwSettableBaud = kBaudUser;
    lpCommProp->wSettableData = kSettableData;
    lpCommProp->wSettableStopParity = kSettableStopParity;
    lpCommProp->dwCurrentTxQueue = slot->tx_queue;
    lpCommProp->dwCurrentRxQueue = slot->rx_queue;
    return TRUE;
}

BOOL WINAPI SetCommBreak(HANDLE hFile) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    int err = tty_set_break(slot->fd, true);
    if (err != 0 && !refused_by_pty(err)) return fail(io_error(err));
    return TRUE;
}

BOOL WINAPI ClearCommBreak(HANDLE hFile) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    int err = tty_set_break(slot->fd, false);
    if (err != 0 && !refused_by_pty(err)) return fail(io_error(err));
    return TRUE;
}

// Reads until `nNumberOfBytesToRead` bytes arrived or a time-out of the
// port's COMMTIMEOUTS ended the call: the total (multiplier * count +
// constant), the interval between two bytes, or, with an interval of MAXDWORD,
// at once / at the first byte. A time-out is success with what arrived.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpNumberOfBytesRead == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *lpNumberOfBytesRead = 0;
    if (nNumberOfBytesToRead == 0) return TRUE;

    const COMMTIMEOUTS& to = slot->timeouts;
    bool interval_max = to.ReadIntervalTimeout == kNoTimeout;
    bool return_at_once = interval_max && to.ReadTotalTimeoutMultiplier == 0 &&
                          to.ReadTotalTimeoutConstant == 0;
    bool return_on_any = interval_max && to.ReadTotalTimeoutMultiplier == kNoTimeout &&
                         to.ReadTotalTimeoutConstant != 0 &&
                         to.ReadTotalTimeoutConstant != kNoTimeout;
    int64_t total_ns = return_on_any
                           ? (int64_t)to.ReadTotalTimeoutConstant * kNsPerMs
                           : total_timeout_ns(to.ReadTotalTimeoutMultiplier,
                                              to.ReadTotalTimeoutConstant, nNumberOfBytesToRead);
    int64_t interval_ns = (!interval_max && to.ReadIntervalTimeout != 0)
                              ? (int64_t)to.ReadIntervalTimeout * kNsPerMs
                              : -1;
    int64_t start = monotonic_ns();
    int64_t deadline = total_ns >= 0 ? start + total_ns : -1;
    int64_t last_byte = 0;

    uint8_t* out = (uint8_t*)lpBuffer;
    DWORD got = 0;
    bool hung_up = false;
    for (;;) {
        ssize_t n = read(slot->fd, out + got, nNumberOfBytesToRead - got);
        if (n > 0) {
            got += (DWORD)n;
            last_byte = monotonic_ns();
            if (got == nNumberOfBytesToRead || return_on_any) break;
            continue;
        }
        int err = n == 0 ? EIO : errno;   // end of file: the other side closed
        if (n < 0 && err == EINTR) continue;
        if (n < 0 && err == EAGAIN && !hung_up) {
            if (return_at_once) break;
            int64_t limit = deadline;
            if (got > 0 && interval_ns >= 0) {
                int64_t gap_end = last_byte + interval_ns;
                if (limit < 0 || gap_end < limit) limit = gap_end;
            }
            int events = wait_for(slot->fd, POLLIN, limit);
            if (events == 0) break;   // time-out: success with what arrived
            if (events < 0) {
                err = errno;
            } else {
                if ((events & kHangupEvents) != 0 && (events & POLLIN) == 0) hung_up = true;
                continue;
            }
        }
        if (err == EAGAIN) err = EIO;   // poll reported a hang-up and nothing is left
        // Bytes that did arrive are delivered; the next call reports the loss.
        *lpNumberOfBytesRead = got;
        if (got > 0) return TRUE;
        return fail(io_error(err));
    }
    *lpNumberOfBytesRead = got;
    return TRUE;
}

// Writes until everything is written or the write total time-out elapsed; a
// time-out is success with the count written so far.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    PortSlot* slot = slot_of(hFile);
    if (slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (lpNumberOfBytesWritten == nullptr || lpOverlapped != nullptr ||
        (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *lpNumberOfBytesWritten = 0;
    const COMMTIMEOUTS& to = slot->timeouts;
    int64_t total_ns = total_timeout_ns(to.WriteTotalTimeoutMultiplier,
                                        to.WriteTotalTimeoutConstant, nNumberOfBytesToWrite);
    int64_t deadline = total_ns >= 0 ? monotonic_ns() + total_ns : -1;

    const uint8_t* in = (const uint8_t*)lpBuffer;
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = write(slot->fd, in + done, nNumberOfBytesToWrite - done);
        if (n > 0) {
            done += (DWORD)n;
            continue;
        }
        int err = n == 0 ? EAGAIN : errno;
        if (err == EINTR) continue;
        if (err == EAGAIN) {
            // A pseudo-terminal wakes a blocked writer only once its reader
            // has drained nearly everything: look again every few ms, so the
            // line does not fall idle in the middle of a message.
            int64_t retry = monotonic_ns() + kWriteRetryNs;
            bool last_wait = deadline >= 0 && deadline <= retry;
            int events = wait_for(slot->fd, POLLOUT, last_wait ? deadline : retry);
            if (events == 0 && last_wait) break;   // time-out: success with what was written
            if (events == 0) continue;
            if (events > 0 && (events & kHangupEvents) == 0) continue;
            err = events < 0 ? errno : EIO;
        }
        *lpNumberOfBytesWritten = done;
        return fail(io_error(err));
    }
    *lpNumberOfBytesWritten = done;
    return TRUE;
}
