// Linux: the socket in /proc/net/tcp whose local end is the peer's, then the
// process with a descriptor of that socket's inode.
#include "cli/peer_process.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace {

// The inode of the socket whose local end is address:port, or 0.
unsigned long SocketInode(uint32_t address, uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);   // the column heads
    // The kernel prints the address as the 32-bit number in network order
    // read in host order, the port in host order.
    char local[32];
    snprintf(local, sizeof local, "%08X:%04X", (unsigned)htonl(address), (unsigned)port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_end, remote_end, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local_end >> remote_end >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local_end == local) return inode;
    }
    return 0;
}

bool IsNumber(const char* s)
{
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool HoldsSocket(const std::string& pid, const std::string& target)
{
    std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    char link[64];
    while (dirent* e = readdir(dir)) {
        ssize_t n = readlink((fds + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (target == link) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

PeerProcess FindPeerProcess(uint32_t address, uint16_t port)
{
    PeerProcess p;
    unsigned long inode = SocketInode(address, port);
    if (inode == 0) return p;
    const std::string target = "socket:[" + std::to_string(inode) + "]";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return p;
    while (dirent* e = readdir(proc)) {
        if (!IsNumber(e->d_name) || !HoldsSocket(e->d_name, target)) continue;
        p.pid = strtoul(e->d_name, nullptr, 10);
        std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
        std::getline(comm, p.name);
        break;
    }
    closedir(proc);
    return p;
}
