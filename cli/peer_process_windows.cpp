// Windows: the owning process of the connection in the system's TCP table
// whose local end is the peer's, and that process's program name.
#include "cli/peer_process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

PeerProcess FindPeerProcess(uint32_t address, uint16_t port)
{
    PeerProcess p;
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS,
                                         0) != NO_ERROR)
        return p;
    const MIB_TCPTABLE_OWNER_PID* table = (const MIB_TCPTABLE_OWNER_PID*)buffer.data();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Addresses and ports in network order; the port in the low 16 bits.
        if (row.dwLocalAddr == htonl(address) && (row.dwLocalPort & 0xFFFF) == htons(port)) {
            p.pid = row.dwOwningPid;
            break;
        }
    }
    if (p.pid == 0) return p;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)p.pid);
    if (process == nullptr) return p;
    char path[MAX_PATH];
    DWORD length = sizeof path;
    if (QueryFullProcessImageNameA(process, 0, path, &length)) {
        std::string full(path, length);
        size_t slash = full.find_last_of("\\/");
        p.name = slash == std::string::npos ? full : full.substr(slash + 1);
    }
    CloseHandle(process);
    return p;
}
