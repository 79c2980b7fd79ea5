#include "cli/tcp_listener.h"

#include <string.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Socket = SOCKET;
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using Socket = int;
constexpr Socket INVALID_SOCKET = -1;
#endif

namespace {

constexpr int kBacklog = 16;
constexpr size_t kReceiveChunk = 4096;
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
        if (bind(s, (const sockaddr*)&a, sizeof a) != 0 || listen(s, kBacklog) != 0) {
            *error = "cannot listen on " + AddressText(address) + ":" + std::to_string(port) + ": " + LastSocketError();
            CloseSocket(s);
            return false;
        }
        listening_.push_back((intptr_t)s);
    }
    return true;
}

void TcpListener::Wait(int ms, std::vector<TcpEvent>* events)
{
    fd_set readable;
    FD_ZERO(&readable);
    int highest = 0;
    auto add = [&](intptr_t s) {
        FD_SET((Socket)s, &readable);
        if ((int)s > highest) highest = (int)s;
    };
    for (intptr_t s : listening_) add(s);
    for (auto& [id, s] : connections_) add(s);
    timeval limit = {ms / 1000, (ms % 1000) * 1000};
    if (select(highest + 1, &readable, nullptr, nullptr, &limit) <= 0) return;

    for (intptr_t l : listening_) {
        if (!FD_ISSET((Socket)l, &readable)) continue;
        sockaddr_in peer = {};
        socklen_t size = sizeof peer;
        Socket s = accept((Socket)l, (sockaddr*)&peer, &size);
        if (s == INVALID_SOCKET) continue;
        TcpEvent e;
        e.kind = TcpEvent::accepted;
        e.connection = next_connection_++;
        e.address = ntohl(peer.sin_addr.s_addr);
        e.port = ntohs(peer.sin_port);
        connections_[e.connection] = (intptr_t)s;
        events->push_back(e);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!FD_ISSET((Socket)it->second, &readable)) {
            ++it;
            continue;
        }
        char buf[kReceiveChunk];
        int n = (int)recv((Socket)it->second, buf, sizeof buf, 0);
        if (n > 0) {
            TcpEvent e;
            e.connection = it->first;
            e.bytes.assign(buf, (size_t)n);
            events->push_back(e);
            ++it;
        } else {
            TcpEvent e;
            e.kind = TcpEvent::closed;
            e.connection = it->first;
            events->push_back(e);
            CloseSocket((Socket)it->second);
            it = connections_.erase(it);
        }
    }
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
