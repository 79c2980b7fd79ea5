// Which local process holds the client end of a TCP connection: the owner
// of the socket whose local address is the peer's address and port.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PeerProcess {
    unsigned long pid = 0;   // 0: not found (another user's process, or gone)
    std::string name;        // its program's name
};

// A peer's end as accept() saw it: address (host order) and port.
struct PeerEnd {
    uint32_t address = 0;
    uint16_t port = 0;
};

// The processes of several peers, found together (one look through the
// system's tables for all of them), in the order of `ends`.
std::vector<PeerProcess> FindPeerProcesses(const std::vector<PeerEnd>& ends);
