/*
 * Sets up the pseudo-terminal the bridge serves. The master end is opened, granted, unlocked and
 * made non-blocking. The terminal end is opened once, only to put it in raw mode, and is then
 * closed again. An optional symlink to the terminal's path can be placed and is removed again on
 * close. DropSlcanPtyInput briefly reopens the terminal end to count and discard bytes still
 * queued for a client that left. CloseSlcanPty accepts a partly opened SlcanPty, so every failure
 * path can call it.
 */
#include "cli/slcan/slcan_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// No echo, no line editing, no translation of CR: the protocol's bytes as sent.
bool MakeRaw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // With VMIN 1 and VTIME 0, a read on the terminal returns as soon as a single byte is there.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string ReadLink(const std::string& path)
{
    char buf[4096];
    // If readlink fails, this returns an empty string, which never equals a terminal path, so
    // CloseSlcanPty then leaves the link alone.
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, (size_t)n);
}

bool PlaceLink(const std::string& link, const std::string& target, std::string* error)
{
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        // A symlink already at this path is replaced, but any other kind of file stops the call
        // and is left as it is.
        if (!S_ISLNK(st.st_mode)) {
            *error = link + " exists and is not a symlink";
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        *error = "cannot link " + link + ": " + strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool OpenSlcanPty(const std::string& link, SlcanPty* pty, std::string* error)
{
    pty->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[256];
    if (pty->master < 0 || grantpt(pty->master) != 0 || unlockpt(pty->master) != 0 ||
        ptsname_r(pty->master, name, sizeof name) != 0) {
        *error = std::string("no pseudo-terminal: ") + strerror(errno);
        CloseSlcanPty(pty);
        return false;
    }
    pty->path = name;
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Both ends are made raw, so no CR translation or echo changes the protocol's bytes.
    const bool raw = slave >= 0 && MakeRaw(slave) && MakeRaw(pty->master);
    // errno is saved here so that close() cannot overwrite the cause reported below.
    const int saved = errno;
    if (slave >= 0) close(slave);
    errno = saved;
    // With a non-blocking master, reads and writes return EAGAIN instead of stalling the bridge's
    // loop.
    if (!raw || fcntl(pty->master, F_SETFL, fcntl(pty->master, F_GETFL) | O_NONBLOCK) != 0) {
        *error = pty->path + ": " + strerror(errno);
        CloseSlcanPty(pty);
        return false;
    }
    if (!link.empty()) {
        if (!PlaceLink(link, pty->path, error)) {
            CloseSlcanPty(pty);
            return false;
        }
        pty->link = link;
    }
    return true;
}

size_t DropSlcanPtyInput(const SlcanPty& pty)
{
    // The terminal keeps its input queue when its last reader closes it; a
    // flush from the terminal's side empties it.
    const int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) return 0;
    int held = 0;
    // The count is taken before the flush, so the return value is the number of bytes discarded;
    // if the ioctl fails, it counts as 0.
    if (ioctl(slave, FIONREAD, &held) != 0) held = 0;
    tcflush(slave, TCIFLUSH);
    close(slave);
    return held > 0 ? (size_t)held : 0;
}

void CloseSlcanPty(SlcanPty* pty)
{
    // The link is removed only while it still points at this terminal, so a link that now points
    // somewhere else is kept.
    if (!pty->link.empty() && ReadLink(pty->link) == pty->path) unlink(pty->link.c_str());
    pty->link.clear();
    if (pty->master >= 0) close(pty->master);
    pty->master = -1;
}
