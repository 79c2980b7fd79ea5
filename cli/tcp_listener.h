// TCP listening sockets and the connections they accept, waited on together
// without threads (poll, WSAPoll on Windows), over BSD sockets or Winsock.
// What the debug-channel listener needs, nothing more: it only receives.
// It serves at most kMaxTcpClients connections at once and refuses the rest
// with a line saying so; at the process's descriptor limit it stops
// accepting (the clients wait in the backlog) until a connection closes.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

inline constexpr size_t kMaxTcpClients = 1024;

struct TcpEvent {
    // refused: a client beyond kMaxTcpClients, told so and closed (no
    // connection number); paused: accepting stopped at the descriptor limit.
    enum Kind { accepted, data, closed, refused, paused } kind = data;
    int connection = 0;    // the tool's own number of the connection
    uint32_t address = 0;  // the peer's IPv4 address (host order), on accepted
    uint16_t port = 0;     // and its port
    std::string bytes;     // on data
};

class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on each address (host order) at `port` (0: a free one, see
    // BoundPort). False with `error`.
    bool Listen(const std::vector<uint32_t>& addresses, uint16_t port, std::string* error);
    // The port the first listening socket has.
    uint16_t BoundPort() const;
    // Waits at most `ms` and appends what happened.
    void Wait(int ms, std::vector<TcpEvent>* events);
    // A held connection is not read (its bytes wait in the system) until
    // it is let go again.
    void Hold(int connection, bool held);
    size_t clients() const { return connections_.size(); }
    bool accepting() const { return !paused_; }

private:
    void Accept(intptr_t listener, std::vector<TcpEvent>* events);

    std::vector<intptr_t> listening_;
    std::map<int, intptr_t> connections_;
    std::set<int> held_;
    int next_connection_ = 1;
    bool paused_ = false;          // at the descriptor limit
    uint64_t paused_at_ms_ = 0;    // when, on a steady millisecond count
};

// The IPv4 addresses (host order) this machine's host name resolves to.
std::vector<uint32_t> HostNameAddresses();
bool IsLoopback(uint32_t address);
std::string AddressText(uint32_t address);
