// Line settings of a tty through the kernel's termios2, which takes any bit
// rate (750000 included). Kept apart from <termios.h>: the kernel's termios
// structures clash with the C library's, so only tty_line.cpp sees them.
// Every function returns 0 or the errno value of the failing call.
#pragma once

#include <stdint.h>

// What the serial layer keeps in termios. Parity and stop bits use the DCB's
// coding (NOPARITY .. SPACEPARITY, ONESTOPBIT .. TWOSTOPBITS).
struct TtyLine {
    uint32_t baud;
    uint8_t data_bits;       // 5 .. 8
    uint8_t parity;
    uint8_t stop_bits;
    bool parity_check;       // INPCK
    bool rts_cts;            // CRTSCTS
    bool xon_output;         // IXON: stop sending on XOFF
    bool xoff_input;         // IXOFF: send XOFF when the input fills
    char xon_char;
    char xoff_char;
};

// Raw mode: no line editing, echo, signals or byte translation, receiver on,
// modem status lines ignored, 8 data bits, reads never block in the kernel.
int tty_make_raw(int fd);
int tty_get_line(int fd, TtyLine* line);
// EINVAL for values termios cannot express (data bits, parity, stop bits).
int tty_set_line(int fd, const TtyLine* line);
// Raises or lowers one modem output line. A pseudo-terminal has none and
// refuses with ENOTTY (or EINVAL on older kernels).
int tty_set_dtr(int fd, bool on);
int tty_set_rts(int fd, bool on);
int tty_flush(int fd, bool input, bool output);
int tty_set_break(int fd, bool on);
// TIOCEXCL: further opens by unprivileged processes fail with EBUSY.
int tty_set_exclusive(int fd, bool on);
// Whether another open set TIOCEXCL (root opens such a tty all the same).
int tty_get_exclusive(int fd, bool* on);
