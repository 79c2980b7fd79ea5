// Which local process holds the client end of a TCP connection: the owner
// of the socket whose local address is the peer's address and port.
#pragma once

#include <stdint.h>

#include <string>

struct PeerProcess {
    unsigned long pid = 0;   // 0: not found (another user's process, or gone)
    std::string name;        // its program's name
};

// `address` (host order) and `port`: the peer's end as accept() saw it.
PeerProcess FindPeerProcess(uint32_t address, uint16_t port);
