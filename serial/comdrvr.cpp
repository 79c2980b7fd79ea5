// comdrvr: the nine operations on a COM port. Each tests the caller's handle
// variable first (negative: no port, COM_ERR_INVALID without a platform
// call), makes its platform calls, and on a failing call keeps that call's
// error code in lLastError and returns the operation's own result code. The
// driver writes no message and retries nothing; that is the callers' part.
#include "serial/comdrvr.h"

#include <string.h>

#include "diag/decimal.h"
#include "platform/win32.h"

int32_t lLastError = 0;

namespace {

constexpr char kPortNamePrefix[] = "\\\\.\\COM";

// "\\.\COM" and the port number as a signed 32-bit decimal, as the numbers
// of the registry and of PassThruOpen's name may be any 32-bit value.
void port_name(char (&name)[COM_NAME_SIZE], uint32_t port)
{
    static_assert(sizeof kPortNamePrefix - 1 + DECIMAL_MAX_CHARS < COM_NAME_SIZE,
                  "the longest name fits");
    // Byte by byte: a copying call costs more than the 7 bytes under a sanitizer.
    for (size_t i = 0; i + 1 < sizeof kPortNamePrefix; ++i)
        name[i] = kPortNamePrefix[i];
    *PutDecimal(name + sizeof kPortNamePrefix - 1, (int32_t)port) = '\0';
}

HANDLE handle_of(const int32_t* h_drv) { return (HANDLE)(intptr_t)*h_drv; }

bool no_port(const int32_t* h_drv) { return h_drv == nullptr || *h_drv < 0; }

int32_t fail(int32_t code)
{
    lLastError = (int32_t)GetLastError();
    return code;
}

// MAXDWORD as a read interval, with no total: return at once with what the
// port holds.
constexpr DWORD kReadIntervalNone = 0xFFFFFFFFu;

// Port time-outs: a read ends after `read_total_ms`, or `read_interval_ms`
// after a received byte when that is not 0; a write gives up after
// COM_WRITE_TIMEOUT_MS.
BOOL set_timeouts(HANDLE h, uint32_t read_total_ms, uint32_t read_interval_ms = 0)
{
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = read_interval_ms;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = read_total_ms;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = COM_WRITE_TIMEOUT_MS;
    return SetCommTimeouts(h, &t);
}

// The interface's line: binary, CTS output flow control, RTS held on, DTR
// held off, no XON/XOFF, no parity; every other flag cleared.
void set_line(DCB* d, uint32_t baud, uint32_t data_bits, uint32_t stop_bits)
{
    d->BaudRate = baud;
    d->fBinary = 1;
    d->fParity = 0;
    d->fOutxCtsFlow = 1;
    d->fOutxDsrFlow = 0;
    d->fDtrControl = DTR_CONTROL_DISABLE;
    d->fDsrSensitivity = 0;
    d->fTXContinueOnXoff = 0;
    d->fOutX = 0;
    d->fInX = 0;
    d->fErrorChar = 0;
    d->fNull = 0;
    d->fRtsControl = RTS_CONTROL_ENABLE;
    d->fAbortOnError = 0;
    d->fDummy2 = 0;
    d->wReserved = 0;
    d->XonLim = COM_XON_LIMIT;
    d->XoffLim = COM_XOFF_LIMIT;
    d->ByteSize = (BYTE)data_bits;
    d->Parity = NOPARITY;   // the interface has no parity, whatever the caller asks
    d->StopBits = stop_bits == 1 ? ONESTOPBIT : TWOSTOPBITS;
    d->XonChar = COM_XON_CHAR;
    d->XoffChar = COM_XOFF_CHAR;
    d->ErrorChar = 0;
    d->EofChar = 0;
    d->EvtChar = 0;
    d->wReserved1 = 0;
}

// Reads the control block, lets `change` alter it, writes it back.
template <typename Change>
int32_t change_state(const int32_t* h_drv, Change change)
{
    DCB dcb;
    if (!GetCommState(handle_of(h_drv), &dcb))
        return fail(COM_ERR_STATE);
    change(&dcb);
    if (!SetCommState(handle_of(h_drv), &dcb))
        return fail(COM_ERR_STATE);
    return 0;
}

int32_t send_break(const int32_t* h_drv)
{
    HANDLE h = handle_of(h_drv);
    PurgeComm(h, COM_PURGE_ALL);
    if (!SetCommBreak(h))
        return fail(COM_ERR_BREAK);
    Sleep(COM_BREAK_MS);
    if (!ClearCommBreak(h))
        return fail(COM_ERR_BREAK);
    Sleep(COM_BREAK_MS);
    PurgeComm(h, COM_PURGE_ALL);
    return 0;
}

// The settings of a port just opened. Apart from com_open, so that a failed
// open (a discovery makes a thousand) does not set up this frame's records.
[[gnu::noinline]] int32_t configure(const int32_t* h_drv, uint32_t baud, uint32_t data_bits,
                                   uint32_t stop_bits)
{
    int32_t rc = change_state(h_drv, [&](DCB* d) { set_line(d, baud, data_bits, stop_bits); });
    if (rc != 0)
        return rc;
    HANDLE h = handle_of(h_drv);
    if (!SetupComm(h, COM_QUEUE_SIZE, COM_QUEUE_SIZE))
        return fail(COM_ERR_QUEUES);
    PurgeComm(h, COM_PURGE_ALL);
    if (!set_timeouts(h, COM_READ_TIMEOUT_MS))
        return fail(COM_ERR_TIMEOUTS);
    COMMPROP props;
    GetCommProperties(h, &props);
    return 0;
}

}  // namespace

ZORB_API int32_t com_open(int32_t* h_drv, uint32_t port, uint32_t baud, uint32_t data_bits,
                          uint32_t stop_bits, uint32_t parity)
{
    if (h_drv == nullptr)
        return COM_ERR_INVALID;
    char name[COM_NAME_SIZE];
    port_name(name, port);
    return com_open_name(h_drv, name, baud, data_bits, stop_bits, parity);
}

int32_t com_open_name(int32_t* h_drv, const char* name, uint32_t baud, uint32_t data_bits,
                      uint32_t stop_bits, uint32_t /*parity*/)
{
    if (h_drv == nullptr || name == nullptr)
        return COM_ERR_INVALID;
    *h_drv = -1;
    lLastError = 0;

    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(COM_ERR_OPEN);
    // From here on a failure leaves the open handle for the caller to close.
    *h_drv = (int32_t)(intptr_t)h;
    return configure(h_drv, baud, data_bits, stop_bits);
}

ZORB_API int32_t com_close(int32_t* h_drv)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    PurgeComm(handle_of(h_drv), COM_PURGE_ALL);
    if (!CloseHandle(handle_of(h_drv)))
        return fail(COM_ERR_CLOSE);
    return 0;
}

ZORB_API int32_t com_read(int32_t* h_drv, void* p_buffer, uint32_t count, uint32_t* p_bytes_read)
{
    if (no_port(h_drv) || p_buffer == nullptr || p_bytes_read == nullptr)
        return COM_ERR_INVALID;
    *p_bytes_read = 0;
    DWORD got = 0;
    if (!ReadFile(handle_of(h_drv), p_buffer, count, &got, nullptr))
        return fail(COM_ERR_READ);
    *p_bytes_read = got;
    return 0;
}

ZORB_API int32_t com_write(int32_t* h_drv, const void* p_buffer, uint32_t count,
                           uint32_t* p_bytes_written)
{
    if (no_port(h_drv) || p_buffer == nullptr || p_bytes_written == nullptr)
        return COM_ERR_INVALID;
    *p_bytes_written = 0;
    DWORD put = 0;
    if (!WriteFile(handle_of(h_drv), p_buffer, count, &put, nullptr))
        return fail(COM_ERR_WRITE);
    *p_bytes_written = put;
    return 0;
}

ZORB_API int32_t com_ioctl(int32_t* h_drv, uint32_t func, void* p_parms, void* /*p_data*/)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    DRVSETTINGS* s = (DRVSETTINGS*)p_parms;
    switch (func) {
    case COM_IOCTL_XONXOFF_ON:
    case COM_IOCTL_XONXOFF_OFF:
        return change_state(h_drv, [func](DCB* d) { d->fOutX = func == COM_IOCTL_XONXOFF_ON; });
    case COM_IOCTL_GET_SETTINGS: {
        if (s == nullptr)
            return COM_ERR_INVALID;
        DCB d;
        if (!GetCommState(handle_of(h_drv), &d))
            return fail(COM_ERR_STATE);
        s->BaudRate = d.BaudRate;
        s->DataBits = d.ByteSize;
        s->Parity = d.Parity;
        s->StopBits = d.StopBits;
        s->DtrDsr = d.fOutxDsrFlow ? 1 : 0;
        s->RtsCts = d.fOutxCtsFlow ? 1 : 0;
        s->XonXoff = d.fOutX ? 1 : 0;
        return 0;
    }
    case COM_IOCTL_SET_SETTINGS:
        if (s == nullptr)
            return COM_ERR_INVALID;
        return change_state(h_drv, [s](DCB* d) {
            d->BaudRate = s->BaudRate;
            d->ByteSize = s->DataBits;
            d->Parity = s->Parity;
            d->StopBits = s->StopBits;
            d->fOutxDsrFlow = s->DtrDsr != 0;
            d->fOutxCtsFlow = s->RtsCts != 0;
            d->fOutX = s->XonXoff != 0;
        });
    case COM_IOCTL_BREAK:
        return send_break(h_drv);
    case COM_IOCTL_PURGE:
        if (!PurgeComm(handle_of(h_drv), COM_PURGE_ALL))
            return fail(COM_ERR_PURGE);
        return 0;
    default:
        return COM_ERR_INVALID;
    }
}

ZORB_API int32_t com_rx_count(int32_t* h_drv, uint32_t* count)
{
    if (no_port(h_drv) || count == nullptr)
        return COM_ERR_INVALID;
    COMMPROP props;
    if (!GetCommProperties(handle_of(h_drv), &props)) {
        // Nothing known about the queue: report it empty.
        lLastError = (int32_t)GetLastError();
        *count = 0;
        return 0;
    }
    *count = props.dwCurrentRxQueue;
    return 0;
}

ZORB_API int32_t com_set_timeout(int32_t* h_drv, uint32_t timeout_msec)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    if (!set_timeouts(handle_of(h_drv), timeout_msec))
        return fail(COM_ERR_TIMEOUTS);
    return 0;
}

ZORB_API int32_t com_set_dtr(int32_t* h_drv, uint32_t state)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    return change_state(h_drv, [state](DCB* d) { d->fDtrControl = state & COM_MODE_MASK; });
}

ZORB_API int32_t com_set_rts(int32_t* h_drv, uint32_t state)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    return change_state(h_drv, [state](DCB* d) { d->fRtsControl = state & COM_MODE_MASK; });
}

int32_t com_set_read_wait(int32_t* h_drv, uint32_t total_ms)
{
    if (no_port(h_drv))
        return COM_ERR_INVALID;
    BOOL set = total_ms == 0 ? set_timeouts(handle_of(h_drv), 0, kReadIntervalNone)
                             : set_timeouts(handle_of(h_drv), total_ms);
    if (!set)
        return fail(COM_ERR_TIMEOUTS);
    return 0;
}
