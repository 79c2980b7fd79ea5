// BSD socket calls for the Winsock layer; see native_socket.h. Never includes
// platform/win32.h, whose Winsock names would clash with these headers.
#include "platform/posix/native_socket.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Winsock codes, which the callers pass.
constexpr int kWinsockInet = 2;
constexpr int kWinsockStream = 1;
constexpr int kWinsockDatagram = 2;
// Only these three Winsock bits carry over to send; any other bit the caller sets is dropped, not
// passed on, where it could mean something else.
constexpr int kWinsockSendFlags = 0x1 | 0x2 | 0x4;   // MSG_OOB, MSG_PEEK, MSG_DONTROUTE

}  // namespace

int native_socket(int family, int type, int protocol) {
    // Only the Winsock AF_INET value (2) is taken; any other family fails with EAFNOSUPPORT before
    // a socket exists.
    if (family != kWinsockInet) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    int native_type;
    if (type == kWinsockStream) {
        native_type = SOCK_STREAM;
    } else if (type == kWinsockDatagram) {
        native_type = SOCK_DGRAM;
    } else {
        errno = EINVAL;
        return -1;
    }
    // SOCK_CLOEXEC keeps the descriptor from passing into a program started by exec.
    return socket(AF_INET, native_type | SOCK_CLOEXEC, protocol);
}

int native_connect_ipv4(int fd, uint16_t port_be, uint32_t address_be) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = port_be;
    addr.sin_addr.s_addr = address_be;
    if (connect(fd, (const struct sockaddr*)&addr, sizeof addr) == 0) return 0;
    // Any failure other than EINTR returns at once, with the errno connect set.
    if (errno != EINTR) return -1;
    // An interrupted connect goes on in the background: wait for its outcome.
    struct pollfd pfd = {fd, POLLOUT, 0};
    // An endless poll for POLLOUT returns once the connect has finished, whether it succeeded or
    // failed; a signal during the wait just polls again.
    while (poll(&pfd, 1, -1) < 0) {
        if (errno != EINTR) return -1;
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    // SO_ERROR holds the result of the finished connect; it is copied into errno so the caller
    // sees the same failure a direct connect would have reported.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

long native_send(int fd, const void* buf, size_t len, int flags) {
    // A listener that went away must not end the process with SIGPIPE.
    int native_flags = (flags & kWinsockSendFlags) | MSG_NOSIGNAL;
    const char* p = (const char*)buf;
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = send(fd, p + sent, len - sent, native_flags);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Partial success counts: for len 100, a first send of 60 and then an error return 60. An
        // error before any byte gives -1. A len of 0 skips the loop and returns 0.
        if (sent > 0) break;
        return -1;
    }
    return (long)sent;
}

int native_close(int fd) { return close(fd); }

int native_gethostname(char* name, size_t size) {
    if (name == nullptr || size == 0) {
        errno = EFAULT;
        return -1;
    }
    if (gethostname(name, size) != 0) return -1;
    // POSIX leaves a cut name unterminated: a name that does not fit fails.
    if (memchr(name, '\0', size) == nullptr) {
        // The buffer is terminated even on failure, so the caller never reads past its end.
        name[size - 1] = '\0';
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

size_t native_resolve_ipv4(const char* name, uint32_t* addresses_be, size_t max, char* canonical,
                           size_t canonical_size) {
    if (name == nullptr) return 0;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* list = nullptr;
    // On failure `canonical` is left untouched and 0 is returned.
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return 0;
    snprintf(canonical, canonical_size, "%s",
             list->ai_canonname != nullptr ? list->ai_canonname : name);
    size_t count = 0;
    for (struct addrinfo* ai = list; ai != nullptr && count < max; ai = ai->ai_next) {
        // Entries that are not IPv4, or whose address is too short for sockaddr_in, are skipped.
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(struct sockaddr_in)) continue;
        uint32_t address = ((const struct sockaddr_in*)ai->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        // Each address is stored once, so `max` caps distinct addresses. A list of A, A, B with
        // max 2 yields A and B.
        for (size_t i = 0; i < count; ++i) seen = seen || addresses_be[i] == address;
        if (!seen) addresses_be[count++] = address;
    }
    freeaddrinfo(list);
    return count;
}
