// TCP listener and host address look-up for the socket tests; see
// tcp_listener.h.
#include "tests/posix/support/tcp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace posix_test {

// Holds what run's thread and received share: data is only touched under lock, and changed is
// notified after each append.
struct TcpListener::State {
    std::mutex lock;
    std::condition_variable changed;
    std::string data;
    std::thread thread;
};

// Stopping here joins the thread before the members it uses go away.
TcpListener::~TcpListener() { stop(); }

bool TcpListener::start(uint32_t address_be, uint16_t port, int busy_wait_ms) {
    // With busy_wait_ms 0, give_up is already past, so an EADDRINUSE fails after one try.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
    for (;;) {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listen_fd_ < 0) return false;
        int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = address_be;
        if (bind(listen_fd_, (struct sockaddr*)&addr, sizeof addr) == 0 && listen(listen_fd_, 4) == 0) {
            break;
        }
        int err = errno;
        close(listen_fd_);
        listen_fd_ = -1;
        // Any error other than EADDRINUSE fails at once; EADDRINUSE is retried every 50 ms until
        // give_up.
        if (err != EADDRINUSE || std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    struct sockaddr_in bound;
    socklen_t len = sizeof bound;
    // For port 0 the kernel picks the port, so the real one is read back from the bound socket.
    getsockname(listen_fd_, (struct sockaddr*)&bound, &len);
    port_ = ntohs(bound.sin_port);
    // The pipe lets stop wake run's blocking poll; if it fails, listen_fd_ stays open until stop
    // or the destructor closes it.
    if (pipe(wake_) != 0) return false;
    state_ = new State;
    // The thread starts last because run uses state_ and the pipe.
    state_->thread = std::thread([this] { run(); });
    return true;
}

void TcpListener::run() {
    // Index 0 is the listener, index 1 the wake pipe's read end, and index 2 onward the accepted
    // connections.
    std::vector<struct pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the wake pipe ends the loop before accepting or reading.
        if (fds[1].revents != 0) break;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        }
        // A connection appended this round has revents 0 and is skipped until the next poll; after
        // an erase, --i keeps i on the element that moved down.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> guard(state_->lock);
                state_->data.append(buf, (size_t)n);
                state_->changed.notify_all();
            } else {
                close(fds[i].fd);
                fds.erase(fds.begin() + (long)i);
                --i;
            }
        }
    }
    // Only the accepted connections are closed here; stop closes the listener and the pipe.
    for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
}

std::string TcpListener::received(size_t count, int timeout_ms) {
    // Before start, or after stop, there is nothing to wait on, so this returns an empty string.
    if (state_ == nullptr) return std::string();
    std::unique_lock<std::mutex> guard(state_->lock);
    state_->changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                             [&] { return state_->data.size() >= count; });
    // On timeout this may return fewer than count bytes; it may also return more.
    return state_->data;
}

void TcpListener::stop() {
    if (state_ != nullptr) {
        if (write(wake_[1], "x", 1) != 1) {
        }
        // The byte written above wakes run's poll, so this join returns once run has closed its
        // connections.
        state_->thread.join();
        delete state_;
        state_ = nullptr;
    }
    // Every descriptor is reset to -1, so a second stop, such as the destructor after an explicit
    // stop, closes nothing.
    for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool host_ipv4_address(uint32_t* address_be, std::string* text) {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return false;
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
    name[sizeof name - 1] = '\0';
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    // The hints keep only IPv4 stream entries, and the first one is taken.
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    *address_be = ((struct sockaddr_in*)list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, address_be, dotted, sizeof dotted);
    *text = dotted;
    return true;
}

bool is_loopback(uint32_t address_be) { return (ntohl(address_be) >> 24) == 127; }

uint32_t loopback_address() { return htonl(INADDR_LOOPBACK); }

}  // namespace posix_test
