// Line settings through termios2 (TCGETS2/TCSETS2 with BOTHER), modem lines,
// flush and break, for the serial layer. Includes the kernel's termios
// headers, so it must never include <termios.h>.
#include "platform/posix/tty_line.h"

#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

#include "platform/win32.h"

namespace {

constexpr uint8_t kMinDataBits = 5;
constexpr uint8_t kMaxDataBits = 8;
constexpr tcflag_t kSizeFlags[] = {CS5, CS6, CS7, CS8};   // indexed by data bits - 5

int ioctl_result(int rc) { return rc == 0 ? 0 : errno; }

int get_termios(int fd, struct termios2* t) { return ioctl_result(ioctl(fd, TCGETS2, t)); }

int put_termios(int fd, const struct termios2* t) { return ioctl_result(ioctl(fd, TCSETS2, t)); }

int modem_line(int fd, int line, bool on) {
    int bits = line;
    return ioctl_result(ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits));
}

}  // namespace

int tty_make_raw(int fd) {
    struct termios2 t;
    int err = get_termios(fd, &t);
    if (err != 0) return err;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | IMAXBEL);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // The descriptor is non-blocking and waits in poll. VMIN 1 makes an empty
    // read fail with EAGAIN; with VMIN 0 it would return 0, which must stay
    // the sign of a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return put_termios(fd, &t);
}

int tty_get_line(int fd, TtyLine* line) {
    struct termios2 t;
    int err = get_termios(fd, &t);
    if (err != 0) return err;
    line->baud = t.c_ospeed;
    line->data_bits = kMinDataBits;
    for (uint8_t i = 0; i < sizeof kSizeFlags / sizeof kSizeFlags[0]; ++i) {
        if ((t.c_cflag & CSIZE) == kSizeFlags[i]) line->data_bits = (uint8_t)(kMinDataBits + i);
    }
    if ((t.c_cflag & PARENB) == 0) {
        line->parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        line->parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        line->parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if ((t.c_cflag & CSTOPB) == 0) {
        line->stop_bits = ONESTOPBIT;
    } else {
        // With five data bits the UART sends one and a half stop bits.
        line->stop_bits = line->data_bits == kMinDataBits ? ONE5STOPBITS : TWOSTOPBITS;
    }
    line->parity_check = (t.c_iflag & INPCK) != 0;
    line->rts_cts = (t.c_cflag & CRTSCTS) != 0;
    line->xon_output = (t.c_iflag & IXON) != 0;
    line->xoff_input = (t.c_iflag & IXOFF) != 0;
    line->xon_char = (char)t.c_cc[VSTART];
    line->xoff_char = (char)t.c_cc[VSTOP];
    return 0;
}

int tty_set_line(int fd, const TtyLine* line) {
    if (line->baud == 0 || line->data_bits < kMinDataBits || line->data_bits > kMaxDataBits) {
        return EINVAL;
    }
    // The UART knows 1.5 stop bits only with five data bits, 2 only with more.
    if (line->stop_bits == ONE5STOPBITS && line->data_bits != kMinDataBits) return EINVAL;
    if (line->stop_bits == TWOSTOPBITS && line->data_bits == kMinDataBits) return EINVAL;
    if (line->stop_bits > TWOSTOPBITS || line->parity > SPACEPARITY) return EINVAL;

    struct termios2 t;
    int err = get_termios(fd, &t);
    if (err != 0) return err;

    // Both directions at the given rate, whatever it is.
    t.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = line->baud;
    t.c_ispeed = line->baud;

    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= kSizeFlags[line->data_bits - kMinDataBits];
    switch (line->parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        case MARKPARITY: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (line->stop_bits != ONESTOPBIT) t.c_cflag |= CSTOPB;
    if (line->rts_cts) t.c_cflag |= CRTSCTS;

    t.c_iflag &= ~(tcflag_t)(INPCK | IXON | IXOFF);
    if (line->parity_check) t.c_iflag |= INPCK;
    if (line->xon_output) t.c_iflag |= IXON;
    if (line->xoff_input) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = (cc_t)line->xon_char;
    t.c_cc[VSTOP] = (cc_t)line->xoff_char;
    return put_termios(fd, &t);
}

int tty_set_dtr(int fd, bool on) { return modem_line(fd, TIOCM_DTR, on); }

int tty_set_rts(int fd, bool on) { return modem_line(fd, TIOCM_RTS, on); }

int tty_flush(int fd, bool input, bool output) {
    if (!input && !output) return 0;
    int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ioctl_result(ioctl(fd, TCFLSH, which));
}

int tty_set_break(int fd, bool on) { return ioctl_result(ioctl(fd, on ? TIOCSBRK : TIOCCBRK)); }

int tty_set_exclusive(int fd, bool on) { return ioctl_result(ioctl(fd, on ? TIOCEXCL : TIOCNXCL)); }

int tty_get_exclusive(int fd, bool* on)
{
    int value = 0;
    int err = ioctl_result(ioctl(fd, TIOCGEXCL, &value));
    *on = err == 0 && value != 0;
    return err;
}
