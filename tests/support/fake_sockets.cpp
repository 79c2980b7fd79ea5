// The fake platform's Windows Sockets: a host with a name and a loopback
// address, stream sockets that connect only to the debug listener while a
// test has it listening, and every send captured as one line. Nothing goes
// on a network.
#include <string.h>

#include <map>

#include "tests/support/fake_internal.h"
#include "tests/support/fake_platform.h"

namespace fake {
namespace {

using detail::count_call;

constexpr const char kHostName[] = "vexilor-pc";
constexpr uint8_t kHostAddress[4] = {127, 0, 1, 1};   // network byte order
constexpr uint8_t kListenerPort[2] = {0x21, 0xA1};    // 8609, network byte order
constexpr int kWsaSysNotReady = 10091;
constexpr SOCKET kFirstSocket = 0x200;

// All mutable state of the fake socket layer in one value, so reset_sockets can return every
// switch, handle and captured line to its default at once.
struct SocketState {
    bool listening = false;
    bool fail_startup = false;
    bool fail_lookup = false;
    bool fail_socket = false;
    unsigned calls = 0;
    std::vector<std::string> lines;
    // An entry is false after socket() and true after a successful connect; closesocket erases it,
    // so later calls on that handle fail.
    std::map<SOCKET, bool> sockets;   // connected?
    // Each socket() takes this value and advances it, so a handle is not reused until the state is
    // reset.
    SOCKET next_socket = kFirstSocket;
};

SocketState& N()
{
    // A function-local static is built on its first call, so callers in other files never see it
    // uninitialized.
    static SocketState state;
    return state;
}

// The socket layer's calls are counted apart from the rest of the seam.
void count_socket_call()
{
    // Each socket call goes into the seam-wide count as well as socket_calls.
    count_call();
    ++N().calls;
}

// gethostbyname's result lives here, as Winsock keeps it per thread.
char host_name_storage[sizeof kHostName];
char host_address_storage[4];
char* host_address_list[2];
HOSTENT host_entry;

}  // namespace

namespace detail {
void reset_sockets() { N() = SocketState{}; }
}  // namespace detail

void debug_listen(bool on) { N().listening = on; }
void fail_wsastartup(bool on) { N().fail_startup = on; }
void fail_host_lookup(bool on) { N().fail_lookup = on; }
void fail_socket(bool on) { N().fail_socket = on; }
// Returns a copy, so later sends do not change the caller's vector.
std::vector<std::string> debug_lines() { return N().lines; }
unsigned socket_calls() { return N().calls; }

}  // namespace fake

using namespace fake;

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData)
{
    count_socket_call();
    // The error code is returned directly, as WSAStartup reports errors, and lpWSAData is left
    // untouched.
    if (N().fail_startup)
        return kWsaSysNotReady;
    if (lpWSAData != nullptr) {
        memset(lpWSAData, 0, sizeof *lpWSAData);
        lpWSAData->wVersion = wVersionRequested;
        lpWSAData->wHighVersion = MAKEWORD(2, 2);
    }
    return 0;
}

int WSAAPI WSACleanup(void)
{
    count_socket_call();
    return 0;
}

SOCKET WSAAPI socket(int af, int type, int)
{
    count_socket_call();
    // A datagram request such as socket(AF_INET, SOCK_DGRAM, 0) fails without taking a handle.
    if (N().fail_socket || af != AF_INET || type != SOCK_STREAM)
        return INVALID_SOCKET;
    SOCKET s = N().next_socket++;
    N().sockets[s] = false;
    return s;
}

int WSAAPI connect(SOCKET s, const SOCKADDR* name, int namelen)
{
    count_socket_call();
    auto it = N().sockets.find(s);
    if (it == N().sockets.end() || name == nullptr || namelen != (int)sizeof(SOCKADDR_IN))
        return SOCKET_ERROR;
    SOCKADDR_IN a;
    memcpy(&a, name, sizeof a);
    // Port and address are compared byte for byte in network order, so the caller must pass 8609
    // through htons.
    bool to_listener = a.sin_family == AF_INET &&
                       memcmp(&a.sin_port, kListenerPort, sizeof kListenerPort) == 0 &&
                       memcmp(&a.sin_addr, kHostAddress, sizeof kHostAddress) == 0;
    // A refused connect leaves the socket open and unconnected; after debug_listen(true) a second
    // connect can succeed.
    if (!N().listening || !to_listener)
        return SOCKET_ERROR;
    it->second = true;
    return 0;
}

int WSAAPI send(SOCKET s, const char* buf, int len, int)
{
    count_socket_call();
    auto it = N().sockets.find(s);
    // Turning the listener off after connecting makes sends fail, though the socket stays marked
    // as connected.
    if (it == N().sockets.end() || !it->second || !N().listening || buf == nullptr || len < 0)
        return SOCKET_ERROR;
    // Without history the send still reports len bytes sent; a zero-length send records an empty
    // line.
    if (detail::history_kept)
        N().lines.emplace_back(buf, (size_t)len);
    return len;
}

int WSAAPI closesocket(SOCKET s)
{
    count_socket_call();
    return N().sockets.erase(s) ? 0 : SOCKET_ERROR;
}

int WSAAPI gethostname(char* name, int namelen)
{
    count_socket_call();
    // sizeof kHostName counts the terminating NUL, so namelen must leave room for it.
    if (name == nullptr || namelen < (int)sizeof kHostName)
        return SOCKET_ERROR;
    memcpy(name, kHostName, sizeof kHostName);
    return 0;
}

HOSTENT* WSAAPI gethostbyname(const char* name)
{
    count_socket_call();
    if (N().fail_lookup || name == nullptr || strcmp(name, kHostName) != 0)
        return nullptr;
    memcpy(host_name_storage, kHostName, sizeof kHostName);
    memcpy(host_address_storage, kHostAddress, sizeof kHostAddress);
    host_address_list[0] = host_address_storage;
    // The null entry ends the address list.
    host_address_list[1] = nullptr;
    host_entry.h_name = host_name_storage;
    host_entry.h_aliases = nullptr;
    host_entry.h_addrtype = AF_INET;
    host_entry.h_length = sizeof kHostAddress;
    host_entry.h_addr_list = host_address_list;
    return &host_entry;
}

u_short WSAAPI htons(u_short hostshort)
{
    count_socket_call();
    // The bytes are built high byte first, so the result is in network order on any host: 8609 is
    // 0x21A1, which gives 0x21, 0xA1, matching kListenerPort.
    const uint8_t bytes[2] = {(uint8_t)(hostshort >> 8), (uint8_t)hostshort};
    u_short net;
    memcpy(&net, bytes, sizeof net);
    return net;
}
