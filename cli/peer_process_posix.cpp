// Linux: the sockets in /proc/net/tcp whose local ends are the peers', then
// the processes with a descriptor of those sockets' inodes. One pass over
// each for all the peers asked about, so a crowd of clients connecting at
// once costs one look, not one per client.
#include "cli/peer_process.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

constexpr size_t kLinkSize = 64;

// The kernel prints the address as the 32-bit number in network order read
// in host order, the port in host order.
std::string LocalEnd(const PeerEnd& end)
{
    char local[32];
    snprintf(local, sizeof local, "%08X:%04X", (unsigned)htonl(end.address), (unsigned)end.port);
    return local;
}

// The inodes of the sockets with those local ends ("socket:[inode]" by end).
std::map<std::string, std::string> SocketLinks(const std::map<std::string, std::string>& wanted_ends)
{
    std::map<std::string, std::string> found;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);   // the column heads
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local_end, remote_end, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local_end >> remote_end >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (inode != 0 && wanted_ends.count(local_end) != 0)
            found[local_end] = "socket:[" + std::to_string(inode) + "]";
    }
    return found;
}

bool IsNumber(const char* s)
{
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

namespace {

// One look at the tables for all the ends.
std::vector<PeerProcess> FindOnce(const std::vector<PeerEnd>& ends)
{
    std::vector<PeerProcess> result(ends.size());
    if (ends.empty()) return result;
    std::map<std::string, std::string> wanted;   // local end -> itself
    for (const PeerEnd& e : ends) wanted[LocalEnd(e)] = "";
    const std::map<std::string, std::string> links = SocketLinks(wanted);
    if (links.empty()) return result;
    std::map<std::string, bool> targets;   // the links sought
    for (const auto& [end, target] : links) targets[target] = true;
    std::map<std::string, PeerProcess> owner;   // socket link -> its process
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return result;
    while (dirent* p = readdir(proc)) {
        if (!IsNumber(p->d_name)) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (dir == nullptr) continue;
        while (dirent* f = readdir(dir)) {
            char link[kLinkSize];
            ssize_t n = readlink((fds + "/" + f->d_name).c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = '\0';
            if (targets.count(link) == 0 || owner.count(link) != 0) continue;
            PeerProcess& found = owner[link];
            found.pid = strtoul(p->d_name, nullptr, 10);
            std::ifstream comm(std::string("/proc/") + p->d_name + "/comm");
            std::getline(comm, found.name);
        }
        closedir(dir);
        if (owner.size() == targets.size()) break;
    }
    closedir(proc);
    for (size_t i = 0; i < ends.size(); ++i) {
        auto l = links.find(LocalEnd(ends[i]));
        if (l == links.end()) continue;
        auto o = owner.find(l->second);
        if (o != owner.end()) result[i] = o->second;
    }
    return result;
}

}  // namespace

// The kernel's socket table may skip entries while other sockets come and go
// during the read, so the ends not found get a second look.
std::vector<PeerProcess> FindPeerProcesses(const std::vector<PeerEnd>& ends)
{
    std::vector<PeerProcess> result = FindOnce(ends);
    std::vector<PeerEnd> missed;
    std::vector<size_t> where;
    for (size_t i = 0; i < ends.size(); ++i)
        if (result[i].pid == 0) {
            missed.push_back(ends[i]);
            where.push_back(i);
        }
    if (missed.empty()) return result;
    const std::vector<PeerProcess> again = FindOnce(missed);
    for (size_t i = 0; i < missed.size(); ++i) result[where[i]] = again[i];
    return result;
}

struct PeerFinder::State {
    mutable std::mutex lock;
    std::condition_variable asked_more;
    std::vector<std::pair<int, PeerEnd>> asked;
    std::vector<std::pair<int, PeerProcess>> found;
    size_t open = 0;   // asked and not taken
    bool stop = false;
    std::thread worker;

    void Work()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            asked_more.wait(held, [this] { return stop || !asked.empty(); });
            if (stop) return;
            std::vector<std::pair<int, PeerEnd>> batch;
            batch.swap(asked);
            held.unlock();
            std::vector<PeerEnd> ends;
            for (const auto& [connection, end] : batch) ends.push_back(end);
            const std::vector<PeerProcess> processes = FindPeerProcesses(ends);
            held.lock();
            for (size_t i = 0; i < batch.size(); ++i) found.push_back({batch[i].first, processes[i]});
        }
    }
};

PeerFinder::PeerFinder() : state_(new State)
{
    state_->worker = std::thread([s = state_.get()] { s->Work(); });
}

PeerFinder::~PeerFinder()
{
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->stop = true;
    }
    state_->asked_more.notify_one();
    state_->worker.join();
}

void PeerFinder::Ask(int connection, const PeerEnd& end)
{
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->asked.push_back({connection, end});
        ++state_->open;
    }
    state_->asked_more.notify_one();
}

std::vector<std::pair<int, PeerProcess>> PeerFinder::Take()
{
    std::lock_guard<std::mutex> held(state_->lock);
    std::vector<std::pair<int, PeerProcess>> out;
    out.swap(state_->found);
    state_->open -= out.size();
    return out;
}

bool PeerFinder::busy() const
{
    std::lock_guard<std::mutex> held(state_->lock);
    return state_->open > 0;
}
