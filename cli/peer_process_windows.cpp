// Windows: the owning process of the connection in the system's TCP table
// whose local end is the peer's, and that process's program name; one table
// for all the peers asked about.
#include "cli/peer_process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

namespace {

// PROCESS_QUERY_LIMITED_INFORMATION is enough for QueryFullProcessImageNameA; when the process
// cannot be opened (gone, or not permitted), the name stays empty while the pid found in the table
// is still reported.
std::string ProgramName(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (process == nullptr) return "";
    std::string name;
    char path[MAX_PATH];
    // On the way in the length is the buffer's size in characters; on success it comes back as the
    // path's length without the terminator, so `full` holds exactly the path.
    DWORD length = sizeof path;
    if (QueryFullProcessImageNameA(process, 0, path, &length)) {
        std::string full(path, length);
        size_t slash = full.find_last_of("\\/");
        // Either separator counts, and a path with none is its own name: "C:\Tools\app.exe" gives
        // "app.exe".
        name = slash == std::string::npos ? full : full.substr(slash + 1);
    }
    CloseHandle(process);
    return name;
}

}  // namespace

std::vector<PeerProcess> FindPeerProcesses(const std::vector<PeerEnd>& ends)
{
    std::vector<PeerProcess> result(ends.size());
    if (ends.empty()) return result;
    ULONG size = 0;
    // This first call, with no buffer, only sets `size` to what the table needs, and its status is
    // not looked at. A connection opened before the second call can make that call fail, and then
    // every end stays unfound.
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS,
                                         0) != NO_ERROR)
        return result;
    const MIB_TCPTABLE_OWNER_PID* table = (const MIB_TCPTABLE_OWNER_PID*)buffer.data();
    for (size_t k = 0; k < ends.size(); ++k) {
        // Each end scans the rows from the top and stops at its first match, so the cost is ends
        // times rows.
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            // Addresses and ports in network order; the port in the low 16 bits.
            if (row.dwLocalAddr == htonl(ends[k].address) && (row.dwLocalPort & 0xFFFF) == htons(ends[k].port)) {
                result[k].pid = row.dwOwningPid;
                result[k].name = ProgramName(result[k].pid);
                break;
            }
        }
    }
    return result;
}

struct PeerFinder::State {
    std::vector<std::pair<int, PeerEnd>> asked;
};

PeerFinder::PeerFinder() : state_(new State) {}

PeerFinder::~PeerFinder() = default;

void PeerFinder::Ask(int connection, const PeerEnd& end) { state_->asked.push_back({connection, end}); }

std::vector<std::pair<int, PeerProcess>> PeerFinder::Take()
{
    std::vector<PeerEnd> ends;
    for (const auto& [connection, end] : state_->asked) ends.push_back(end);
    // Every question since the last Take is answered here, in one table read on the caller's
    // thread, and paired back with its connection in the order asked.
    const std::vector<PeerProcess> processes = FindPeerProcesses(ends);
    std::vector<std::pair<int, PeerProcess>> out;
    for (size_t i = 0; i < processes.size(); ++i) out.push_back({state_->asked[i].first, processes[i]});
    state_->asked.clear();
    return out;
}

// Busy only while questions wait for the next Take.
bool PeerFinder::busy() const { return !state_->asked.empty(); }
