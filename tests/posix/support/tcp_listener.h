// Test side of the socket tests: a TCP listener on BSD sockets, kept out of
// the test files because those include platform/win32.h, whose Winsock names
// clash with the C library's socket headers. Only plain types cross here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace posix_test {

// Accepts connections on one address and port and gathers every byte
// received, in a thread of its own.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on `address_be` (network order) and `port` (0: any free port).
    // Retries a port in use for up to `busy_wait_ms`, since parallel tests
    // may hold a fixed port for a moment. False when it cannot listen.
    bool start(uint32_t address_be, uint16_t port, int busy_wait_ms = 0);
    uint16_t port() const { return port_; }
    // Waits until `count` bytes arrived or `timeout_ms` passed; returns all so far.
    std::string received(size_t count, int timeout_ms);
    // Closes the accepted connections and stops listening.
    void stop();

private:
    void run();

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    struct State;
    State* state_ = nullptr;
};

// The first IPv4 address the host's own name resolves to (gethostname and
// getaddrinfo), in network order, and its dotted text. False when none.
bool host_ipv4_address(uint32_t* address_be, std::string* text);

bool is_loopback(uint32_t address_be);

// 127.0.0.1 in network order.
uint32_t loopback_address();

}  // namespace posix_test
