// TCP listening sockets and the connections they accept, waited on together
// without threads, over BSD sockets or Winsock. What the debug-channel
// listener needs, nothing more: it only receives.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct TcpEvent {
    enum Kind { accepted, data, closed } kind = data;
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

    // Listens on each address (host order) at `port`. False with `error`.
    bool Listen(const std::vector<uint32_t>& addresses, uint16_t port, std::string* error);
    // Waits at most `ms` and appends what happened.
    void Wait(int ms, std::vector<TcpEvent>* events);

private:
    std::vector<intptr_t> listening_;
    std::map<int, intptr_t> connections_;
    int next_connection_ = 1;
};

// The IPv4 addresses (host order) this machine's host name resolves to.
std::vector<uint32_t> HostNameAddresses();
bool IsLoopback(uint32_t address);
std::string AddressText(uint32_t address);
