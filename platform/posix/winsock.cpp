// The Winsock names the debug channel uses, over BSD sockets. These are C++
// functions of our own with the Winsock types of platform/win32.h; the C
// library's functions of the same names are reached through native_socket.h,
// so this file must not include any socket header. WSAStartup/WSACleanup have
// nothing to start or stop here.
#include <limits.h>
#include <string.h>

#include <bit>

#include "platform/posix/native_socket.h"
#include "platform/win32.h"

namespace {

constexpr WORD kWinsockVersion = 0x0202;
constexpr int kErrorBadPointer = 10014;   // WSAEFAULT
constexpr const char kDescription[] = "Vexilor sockets on BSD sockets";
constexpr const char kStatus[] = "Running";
constexpr size_t kHostNameSize = 256;
constexpr short kAddressLength = 4;

// gethostbyname's result lives here until the next call, as on Windows.
char host_name[kHostNameSize];
char* host_aliases[1] = {nullptr};
uint32_t host_addresses[NATIVE_MAX_ADDRESSES];
char* host_address_list[NATIVE_MAX_ADDRESSES + 1];
HOSTENT host_entry;

bool valid_fd(SOCKET s) { return s <= (SOCKET)INT_MAX; }

}  // namespace

int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (lpWSAData == nullptr) return kErrorBadPointer;
    memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wVersion = wVersionRequested < kWinsockVersion ? wVersionRequested : kWinsockVersion;
    lpWSAData->wHighVersion = kWinsockVersion;
    memcpy(lpWSAData->szDescription, kDescription, sizeof kDescription);
    memcpy(lpWSAData->szSystemStatus, kStatus, sizeof kStatus);
    return 0;
}

int WSAAPI WSACleanup(void) { return 0; }

SOCKET WSAAPI socket(int af, int type, int protocol) {
    int fd = native_socket(af, type, protocol);
    return fd < 0 ? INVALID_SOCKET : (SOCKET)fd;
}

int WSAAPI connect(SOCKET s, const SOCKADDR* name, int namelen) {
    if (!valid_fd(s) || name == nullptr || namelen < (int)sizeof(SOCKADDR_IN)) return SOCKET_ERROR;
    SOCKADDR_IN addr;
    memcpy(&addr, name, sizeof addr);
    if (addr.sin_family != AF_INET) return SOCKET_ERROR;
    return native_connect_ipv4((int)s, addr.sin_port, addr.sin_addr.s_addr) == 0 ? 0 : SOCKET_ERROR;
}

int WSAAPI send(SOCKET s, const char* buf, int len, int flags) {
    if (!valid_fd(s) || len < 0 || (buf == nullptr && len > 0)) return SOCKET_ERROR;
    long sent = native_send((int)s, buf, (size_t)len, flags);
    return sent < 0 ? SOCKET_ERROR : (int)sent;
}

int WSAAPI closesocket(SOCKET s) {
    if (!valid_fd(s)) return SOCKET_ERROR;
    return native_close((int)s) == 0 ? 0 : SOCKET_ERROR;
}

int WSAAPI gethostname(char* name, int namelen) {
    if (name == nullptr || namelen <= 0) return SOCKET_ERROR;
    return native_gethostname(name, (size_t)namelen) == 0 ? 0 : SOCKET_ERROR;
}

HOSTENT* WSAAPI gethostbyname(const char* name) {
    size_t count = native_resolve_ipv4(name, host_addresses, NATIVE_MAX_ADDRESSES, host_name,
                                       sizeof host_name);
    if (count == 0) return nullptr;
    for (size_t i = 0; i < count; ++i) host_address_list[i] = (char*)&host_addresses[i];
    host_address_list[count] = nullptr;
    host_entry.h_name = host_name;
    host_entry.h_aliases = host_aliases;
    host_entry.h_addrtype = AF_INET;
    host_entry.h_length = kAddressLength;
    host_entry.h_addr_list = host_address_list;
    return &host_entry;
}

u_short WSAAPI htons(u_short hostshort) {
    if constexpr (std::endian::native == std::endian::big) return hostshort;
    return (u_short)(((hostshort & 0xFFu) << 8) | (hostshort >> 8));
}
