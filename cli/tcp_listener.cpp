#include "cli/tcp_listener.h"

#include <string.h>

#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
using PollEntry = WSAPOLLFD;
using SocketLength = int;
constexpr int kSendFlags = 0;
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
using PollEntry = pollfd;
using SocketLength = socklen_t;
constexpr Socket INVALID_SOCKET = -1;
// A client gone before it was told must not end the listener with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

namespace {

// Many clients may connect at once (every process of a test run, say): the
// system's largest backlog keeps them from being turned away meanwhile.
constexpr int kBacklog = SOMAXCONN;
constexpr size_t kReceiveChunk = 4096;
// Connections accepted per listening socket and wait, so a flood of them
// does not hold up the clients already served.
constexpr int kAcceptsPerWait = 64;
// At the descriptor limit accepting stops until a connection closes, and is
// tried again after this long in any case (the limit may be the process's
// other files).
constexpr uint64_t kPausedRetryMs = 1000;
constexpr char kRefusal[] = "vexilor trace: too many clients, this connection is closed\n";
constexpr uint32_t kLoopbackNet = 0x7F000000, kLoopbackMask = 0xFF000000;   // 127.0.0.0/8
constexpr size_t kHostNameSize = 256;

void CloseSocket(Socket s)
{
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
}

std::string LastSocketError()
{
#ifdef _WIN32
    return "Winsock error " + std::to_string(WSAGetLastError());
#else
    return strerror(errno);
#endif
}

int Poll(PollEntry* entries, size_t count, int ms)
{
#ifdef _WIN32
    return WSAPoll(entries, (ULONG)count, ms);
#else
    return poll(entries, (nfds_t)count, ms);
#endif
}

bool NonBlocking(Socket s)
{
#ifdef _WIN32
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
#else
    int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// accept() failed for want of descriptors or memory (not for a client gone).
bool OutOfDescriptors()
{
#ifdef _WIN32
    const int e = WSAGetLastError();
    return e == WSAEMFILE || e == WSAENOBUFS;
#else
    return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
#endif
}

bool WouldBlock()
{
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

uint64_t SteadyMs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Winsock is started once for the process.
void StartSockets()
{
#ifdef _WIN32
    static bool started = false;
    if (!started) {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
#endif
}

}  // namespace

TcpListener::TcpListener() { StartSockets(); }

TcpListener::~TcpListener()
{
    for (intptr_t s : listening_) CloseSocket((Socket)s);
    for (auto& [id, s] : connections_) CloseSocket((Socket)s);
}

bool TcpListener::Listen(const std::vector<uint32_t>& addresses, uint16_t port, std::string* error)
{
    for (uint32_t address : addresses) {
        Socket s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            *error = "socket: " + LastSocketError();
            return false;
        }
#ifndef _WIN32
        // A listener restarted at once takes its port again (on Windows the
        // same option would let a second listener share it).
        int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        if (bind(s, (const sockaddr*)&a, sizeof a) != 0 || listen(s, kBacklog) != 0 || !NonBlocking(s)) {
            *error = "cannot listen on " + AddressText(address) + ":" + std::to_string(port) + ": " + LastSocketError();
            CloseSocket(s);
            return false;
        }
        listening_.push_back((intptr_t)s);
    }
    return true;
}

uint16_t TcpListener::BoundPort() const
{
    if (listening_.empty()) return 0;
    sockaddr_in a = {};
    SocketLength size = sizeof a;
    if (getsockname((Socket)listening_[0], (sockaddr*)&a, &size) != 0) return 0;
    return ntohs(a.sin_port);
}

void TcpListener::Accept(intptr_t listener, std::vector<TcpEvent>* events)
{
    for (int i = 0; i < kAcceptsPerWait; ++i) {
        sockaddr_in peer = {};
        SocketLength size = sizeof peer;
        Socket s = accept((Socket)listener, (sockaddr*)&peer, &size);
        if (s == INVALID_SOCKET) {
            if (OutOfDescriptors()) {
                paused_ = true;
                paused_at_ms_ = SteadyMs();
                TcpEvent e;
                e.kind = TcpEvent::paused;
                events->push_back(e);
            }
            return;   // none left (or a client that went before it was taken)
        }
        TcpEvent e;
        e.address = ntohl(peer.sin_addr.s_addr);
        e.port = ntohs(peer.sin_port);
        if (connections_.size() >= kMaxTcpClients) {
            // The library never reads its socket: the line is for whoever
            // else connects. It fits in any socket's send buffer.
            send(s, kRefusal, (int)(sizeof kRefusal - 1), kSendFlags);
            CloseSocket(s);
            e.kind = TcpEvent::refused;
            events->push_back(e);
            continue;
        }
        e.kind = TcpEvent::accepted;
        e.connection = next_connection_++;
        connections_[e.connection] = (intptr_t)s;
        events->push_back(e);
    }
}

void TcpListener::Hold(int connection, bool held)
{
    if (held)
        held_.insert(connection);
    else
        held_.erase(connection);
}

void TcpListener::Wait(int ms, std::vector<TcpEvent>* events)
{
    if (paused_ && SteadyMs() - paused_at_ms_ >= kPausedRetryMs) paused_ = false;
    std::vector<PollEntry> entries;
    std::vector<int> ids;   // the connection of each entry after the listeners'
    entries.reserve(listening_.size() + connections_.size());
    if (!paused_)
        for (intptr_t l : listening_) entries.push_back({(Socket)l, POLLIN, 0});
    const size_t first_connection = entries.size();
    for (auto& [id, s] : connections_) {
        if (held_.count(id) != 0) continue;
        entries.push_back({(Socket)s, POLLIN, 0});
        ids.push_back(id);
    }
    if (paused_) {
        // Wake in time to try accepting again.
        const uint64_t left = kPausedRetryMs - (SteadyMs() - paused_at_ms_);
        if ((uint64_t)ms > left) ms = (int)left;
    }
    if (Poll(entries.data(), entries.size(), ms) <= 0) return;

    bool closed_any = false;
    for (size_t k = 0; k < ids.size(); ++k) {
        if ((entries[first_connection + k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const int id = ids[k];
        const Socket s = (Socket)connections_[id];
        char buf[kReceiveChunk];
        int n = (int)recv(s, buf, sizeof buf, 0);
        if (n > 0) {
            TcpEvent e;
            e.connection = id;
            e.bytes.assign(buf, (size_t)n);
            events->push_back(e);
        } else if (n < 0 && WouldBlock()) {
            continue;
        } else {
            TcpEvent e;
            e.kind = TcpEvent::closed;
            e.connection = id;
            events->push_back(e);
            CloseSocket(s);
            connections_.erase(id);
            closed_any = true;
        }
    }
    if (closed_any) paused_ = false;   // a descriptor is free again: accepted next time
    for (size_t i = 0; i < first_connection; ++i)
        if ((entries[i].revents & POLLIN) != 0 && !paused_) Accept(listening_[i], events);
}

std::vector<uint32_t> HostNameAddresses()
{
    StartSockets();
    std::vector<uint32_t> found;
    char name[kHostNameSize];
    if (gethostname(name, sizeof name) != 0) return found;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return found;
    for (addrinfo* a = list; a; a = a->ai_next) {
        uint32_t address = ntohl(((const sockaddr_in*)a->ai_addr)->sin_addr.s_addr);
        bool known = false;
        for (uint32_t f : found) known = known || f == address;
        if (!known) found.push_back(address);
    }
    freeaddrinfo(list);
    return found;
}

bool IsLoopback(uint32_t address) { return (address & kLoopbackMask) == kLoopbackNet; }

std::string AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}
