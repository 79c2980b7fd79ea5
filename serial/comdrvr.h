// comdrvr: the serial port driver, the only code that touches the COM port.
// Opens a numbered port with the interface's line settings, reads and writes
// raw bytes with short time-outs, and offers a few control functions. It keeps
// no state but lLastError; the handle variable belongs to the caller.
#pragma once

#include <stdint.h>

#include "platform/export.h"

// Result codes: 0 on success, else one of these.
enum : int32_t {
    COM_ERR_BREAK = -32000,
    COM_ERR_WRITE = -32001,
    COM_ERR_READ = -32002,
    COM_ERR_CLOSE = -32003,
    COM_ERR_TIMEOUTS = -32004,
    COM_ERR_PURGE = -32005,
    COM_ERR_QUEUES = -32006,
    COM_ERR_STATE = -32007,
    COM_ERR_OPEN = -32008,
    COM_ERR_INVALID = -32749,
};

// com_ioctl function codes.
enum : uint32_t {
    COM_IOCTL_XONXOFF_ON = 1,
    COM_IOCTL_XONXOFF_OFF = 2,
    COM_IOCTL_GET_SETTINGS = 3,
    COM_IOCTL_SET_SETTINGS = 4,
    COM_IOCTL_BREAK = 5,
    COM_IOCTL_PURGE = 6,
};

// Line settings and limits of the driver.
enum : uint32_t {
    COM_NAME_SIZE = 20,              // "\\.\COM" and any 32-bit number
    COM_QUEUE_SIZE = 32768,          // receive and transmit queues
    COM_READ_TIMEOUT_MS = 16,        // read total constant: a read is a short poll
    COM_WRITE_TIMEOUT_MS = 250,      // write total constant
    COM_BREAK_MS = 100,
    COM_XON_LIMIT = 64,
    COM_XOFF_LIMIT = 16,
    COM_XON_CHAR = 0x11,
    COM_XOFF_CHAR = 0x13,
    COM_PURGE_ALL = 0x0F,            // PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR
    COM_MODE_MASK = 3,               // DTR and RTS control modes take two bits
};

// The line settings every caller passes to com_open.
enum : uint32_t {
    COM_DATA_BITS = 8,
    COM_STOP_BITS = 1,
    COM_PARITY_NONE = 0,
};

// Settings record of com_ioctl codes 3 and 4.
struct DRVSETTINGS {
    uint32_t BaudRate;
    uint8_t DataBits;
    uint8_t Parity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits;   // 0 one, 1 one and a half, 2 two
    uint8_t DtrDsr;     // output flow control by DSR
    uint8_t RtsCts;     // output flow control by CTS
    uint8_t XonXoff;    // XON/XOFF output flow control
};

// Platform error code of the most recent failing platform call.
extern int32_t lLastError;

ZORB_API int32_t com_open(int32_t* h_drv, uint32_t port, uint32_t baud, uint32_t data_bits,
                          uint32_t stop_bits, uint32_t parity);
ZORB_API int32_t com_close(int32_t* h_drv);
ZORB_API int32_t com_read(int32_t* h_drv, void* p_buffer, uint32_t count, uint32_t* p_bytes_read);
ZORB_API int32_t com_write(int32_t* h_drv, const void* p_buffer, uint32_t count,
                           uint32_t* p_bytes_written);
ZORB_API int32_t com_ioctl(int32_t* h_drv, uint32_t func, void* p_parms, void* p_data);
ZORB_API int32_t com_rx_count(int32_t* h_drv, uint32_t* count);
ZORB_API int32_t com_set_timeout(int32_t* h_drv, uint32_t timeout_msec);
ZORB_API int32_t com_set_dtr(int32_t* h_drv, uint32_t state);
ZORB_API int32_t com_set_rts(int32_t* h_drv, uint32_t state);

// The link's own read time-outs, not exported: the exported operations keep
// those com_open sets. With `total_ms` 0 a read returns at once with what the
// port holds; otherwise it returns as soon as the count it asked for has
// come, else `total_ms` after it began with what came, sleeping meanwhile.
// The write time-out stays COM_WRITE_TIMEOUT_MS. 0 or COM_ERR_TIMEOUTS (or
// COM_ERR_INVALID without a port).
int32_t com_set_read_wait(int32_t* h_drv, uint32_t total_ms);

// com_open on a port named by its device path (platform/serial_devices.h)
// instead of a number, not exported: the name goes to the platform as it is.
int32_t com_open_name(int32_t* h_drv, const char* name, uint32_t baud, uint32_t data_bits,
                      uint32_t stop_bits, uint32_t parity);
