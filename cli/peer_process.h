// Which local process holds the client end of a TCP connection: the owner
// of the socket whose local address is the peer's address and port.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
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

// Finds the processes of peers away from the caller's loop, so a look
// through the system's tables (milliseconds on a busy machine) holds up no
// client: on Linux in a thread of its own, all the questions waiting taken
// together; on Windows, where the table is one call, when the answers are
// taken.
class PeerFinder {
public:
    PeerFinder();
    ~PeerFinder();
    PeerFinder(const PeerFinder&) = delete;
    PeerFinder& operator=(const PeerFinder&) = delete;

    void Ask(int connection, const PeerEnd& end);
    // The answers found so far (by connection), taken out.
    std::vector<std::pair<int, PeerProcess>> Take();
    // Questions not answered yet.
    bool busy() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
