// The fake platform's COM ports: ports exist only when a test adds them, open
// exclusively, keep a control block, queue sizes and time-outs, record every
// call and every write, hand writes to an attached device model and take its
// output by the virtual time. Faults are injected per port and call family.
#include <string.h>

#include <algorithm>
#include <map>

#include "tests/support/fake_internal.h"
#include "tests/support/fake_platform.h"
#include "platform/serial_devices.h"

namespace fake {
namespace {

using detail::clock_ms;
using detail::count_call;
using detail::fires;
using detail::set_last_error;

constexpr const char kPortPrefix[] = "\\\\.\\COM";
constexpr intptr_t kFirstHandle = 0x100;
constexpr DWORD kInitialQueueSize = 4096;
constexpr DWORD kInitialReadTotalMs = 16;
constexpr DWORD kInitialWriteTotalMs = 250;
constexpr DWORD kMaxBaud = 0x10000000;    // BAUD_USER: any rate
constexpr DWORD kMaxDword = 0xFFFFFFFFu;  // MAXDWORD in COMMTIMEOUTS
constexpr size_t kCallKinds = (size_t)Call::Close + 1;
constexpr size_t kDrainChunk = 256;
constexpr uint64_t kBitsPerByte = 10;     // start, 8 data bits, stop
constexpr uint64_t kMsPerSecond = 1000;

// The settings another program left on the port.
DCB initial_dcb()
{
    DCB d;
    memset(&d, 0, sizeof d);
    d.DCBlength = sizeof(DCB);
    d.BaudRate = 9600;
    d.fBinary = 1;
    d.fParity = 1;
    d.fOutxCtsFlow = 0;
    d.fOutxDsrFlow = 1;
    d.fDtrControl = DTR_CONTROL_HANDSHAKE;
    d.fDsrSensitivity = 1;
    d.fTXContinueOnXoff = 1;
    d.fOutX = 1;
    d.fInX = 1;
    d.fErrorChar = 1;
    d.fNull = 1;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    d.fAbortOnError = 1;
    d.fDummy2 = 0x155;
    d.wReserved = 7;
    d.XonLim = 2048;
    d.XoffLim = 512;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.StopBits = TWOSTOPBITS;
    d.XonChar = 0x21;
    d.XoffChar = 0x23;
    d.ErrorChar = '?';
    d.EofChar = 0x1A;
    d.EvtChar = '\n';
    d.wReserved1 = 9;
    return d;
}

struct Port {
    bool present = false;
    unsigned generation = 0;
    PortPeer* peer = nullptr;
    bool open = false;
    unsigned opens = 0;
    // Bytes for the host to read: input[input_at ..]. A vector read from an
    // offset, as a deque cost more per byte than the receive path it feeds.
    std::vector<uint8_t> input;
    size_t input_at = 0;
    std::vector<std::vector<uint8_t>> writes;
    unsigned write_calls = 0;
    uint32_t baud = 0;
    unsigned purges = 0;
    DCB dcb = initial_dcb();
    COMMTIMEOUTS timeouts = {0, 0, kInitialReadTotalMs, 0, kInitialWriteTotalMs};
    DWORD in_queue = kInitialQueueSize;
    DWORD out_queue = kInitialQueueSize;
    bool break_on = false;
    Fault faults[kCallKinds];
    Fault short_write;
    uint32_t short_accept = 0;
    bool paced = false;
    uint32_t refused = 0;      // every open fails with this error
    std::string device_path;   // SerialPortPath of its COM name
    std::vector<PortCall> calls;

    Fault& fault(Call c) { return faults[(size_t)c]; }
    void log(const char* name, uint32_t arg)
    {
        if (detail::history_kept)
            calls.push_back({name, arg, clock_ms});
    }
};

struct HandleEntry {
    unsigned number;
    unsigned generation;
};

// Port numbers below this are looked up in a bit set first: a scan asks for a
// thousand numbers, nearly all of which no test has added.
constexpr unsigned kQuickRange = 1024;

// The longest name of a CreateFileA that last_open() gives whole.
constexpr size_t kOpenNameKept = 255;

struct SerialState {
    std::map<unsigned, Port> ports;
    // Bit n: number n (below kQuickRange) has an entry in `ports`.
    uint64_t listed[kQuickRange / 64] = {};
    bool unlisted(unsigned number) const
    {
        return number < kQuickRange && (listed[number / 64] >> (number % 64) & 1) == 0;
    }
    std::map<intptr_t, HandleEntry> handles;
    intptr_t next_handle = kFirstHandle;
    unsigned next_generation = 1;
    // The latest CreateFileA's arguments. A scan opens a thousand names, and
    // keeping each name was most of a failed open: a port name as the driver
    // writes it is kept as its number, any other in a fixed buffer.
    OpenArgs last_open;
    std::map<std::string, unsigned> path_ports;
    unsigned next_path_port = 0x80000000u;
    std::vector<std::string> devices;
    bool places_set = false;
    std::string places;
    bool last_open_numbered = false;
    unsigned last_open_number = 0;
    char last_open_name[kOpenNameKept + 1] = "";
};

SerialState& S()
{
    static SerialState state;
    return state;
}

Port* find_port(unsigned number)
{
    if (S().unlisted(number))
        return nullptr;
    auto it = S().ports.find(number);
    return it == S().ports.end() ? nullptr : &it->second;
}

// The port behind a handle, or null with the error set. A handle of a port
// that vanished finds the port (for the call log) but reports it dead.
Port* port_of(HANDLE h, const char* call, uint32_t arg, bool* alive)
{
    *alive = false;
    auto it = S().handles.find((intptr_t)h);
    if (it == S().handles.end()) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Port* p = find_port(it->second.number);
    if (p == nullptr) {
        set_last_error(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
    p->log(call, arg);
    *alive = p->present && p->generation == it->second.generation;
    if (!*alive)
        set_last_error(ERROR_DEVICE_NOT_CONNECTED);
    return p;
}

// The live port behind a handle for a call of the given family, or null with
// the error set (unknown handle, vanished port, injected fault).
Port* live_port(HANDLE h, const char* call, uint32_t arg, Call family)
{
    bool alive = false;
    Port* p = port_of(h, call, arg, &alive);
    if (p == nullptr || !alive)
        return nullptr;
    if (fires(p->fault(family))) {
        set_last_error(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return p;
}

// Takes up to max bytes the device has sent by now.
size_t take_input(Port& p, uint8_t* out, size_t max)
{
    if (p.peer != nullptr)
        return p.peer->device_output(out, max, clock_ms);
    // In one piece: a byte at a time made long streams the fuzzers' main cost.
    size_t held = p.input.size() - p.input_at;
    size_t n = max < held ? max : held;
    if (n != 0)
        memcpy(out, p.input.data() + p.input_at, n);
    p.input_at += n;
    if (p.input_at == p.input.size()) {
        p.input.clear();
        p.input_at = 0;
    }
    return n;
}

// The rest of a read that found fewer bytes than asked, by the port's
// COMMTIMEOUTS on the virtual clock: an interval of MAXDWORD with no total
// returns at once; otherwise the read ends at its total (multiplier * count
// + constant) or, once a byte came, when no byte came for longer than the
// interval. The clock moves from one event of the device to the next, so a
// read ends where it would on a line. Without a device every byte is there
// from the start: the read waits its interval after them, else its total.
size_t wait_for_input(Port& p, uint8_t* out, size_t max, bool had_bytes)
{
    const COMMTIMEOUTS& t = p.timeouts;
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
        t.ReadTotalTimeoutConstant == 0)
        return 0;
    const uint32_t interval = t.ReadIntervalTimeout == kMaxDword ? 0 : t.ReadIntervalTimeout;
    const uint32_t total = t.ReadTotalTimeoutMultiplier * (uint32_t)max + t.ReadTotalTimeoutConstant;
    const uint32_t deadline = clock_ms + total;
    if (p.peer == nullptr) {
        clock_ms += had_bytes && interval != 0 && interval < total ? interval + 1 : total;
        return take_input(p, out, max);
    }
    size_t got = 0;
    uint32_t last_byte = clock_ms;
    for (;;) {
        uint32_t limit = deadline;
        if ((had_bytes || got > 0) && interval != 0 && (int32_t)(last_byte + interval + 1 - limit) < 0)
            limit = last_byte + interval + 1;
        int32_t left = (int32_t)(limit - clock_ms);
        if (left <= 0)
            return got;
        uint32_t wait = 0;
        uint32_t step = (uint32_t)left;
        if (p.peer->next_output(clock_ms, &wait))
            step = wait == 0 ? 1 : std::min(wait, step);
        clock_ms += step;
        size_t n = take_input(p, out + got, max - got);
        if (n > 0) {
            got += n;
            last_byte = clock_ms;
            if (got == max)
                return got;
        }
    }
}

// Parses "\\.\COMn"; false for any other name.
bool parse_port_name(const char* name, unsigned* number)
{
    if (name == nullptr)
        return false;
    for (size_t i = 0; i + 1 < sizeof kPortPrefix; ++i)
        if (name[i] != kPortPrefix[i])
            return false;
    const char* digits = name + sizeof kPortPrefix - 1;
    if (*digits == '\0')
        return false;
    uint64_t n = 0;
    for (const char* c = digits; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        n = n * 10 + (uint64_t)(*c - '0');
        if (n > UINT32_MAX)
            return false;
    }
    *number = (unsigned)n;
    return true;
}

}  // namespace

namespace detail {
void reset_serial() { S() = SerialState{}; }
}  // namespace detail

void add_port(unsigned number, PortPeer* peer)
{
    Port& p = S().ports[number];
    if (number < kQuickRange)
        S().listed[number / 64] |= (uint64_t)1 << (number % 64);
    p.present = true;
    p.generation = S().next_generation++;
    p.peer = peer;
    p.open = false;
    p.input.clear();
    p.input_at = 0;
    p.dcb = initial_dcb();
    p.timeouts = {0, 0, kInitialReadTotalMs, 0, kInitialWriteTotalMs};
    p.in_queue = p.out_queue = kInitialQueueSize;
    p.break_on = false;
}

void remove_port(unsigned number)
{
    if (Port* p = find_port(number)) {
        p->present = false;
        p->open = false;
        p->peer = nullptr;
    }
}

bool port_is_open(unsigned number)
{
    Port* p = find_port(number);
    return p != nullptr && p->present && p->open;
}

unsigned open_count(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->opens : 0;
}

void feed(unsigned number, const std::vector<uint8_t>& bytes)
{
    feed(number, bytes.data(), bytes.size());
}

void feed(unsigned number, const uint8_t* bytes, size_t count)
{
    if (Port* p = find_port(number))
        p->input.insert(p->input.end(), bytes, bytes + count);
}

std::vector<uint8_t> written(unsigned number)
{
    std::vector<uint8_t> all;
    if (Port* p = find_port(number))
        for (const auto& w : p->writes)
            all.insert(all.end(), w.begin(), w.end());
    return all;
}

std::vector<std::vector<uint8_t>> writes(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->writes : std::vector<std::vector<uint8_t>>{};
}

void clear_written(unsigned number)
{
    if (Port* p = find_port(number))
        p->writes.clear();
}

void clear_port_calls(unsigned number)
{
    if (Port* p = find_port(number))
        p->calls.clear();
}

uint32_t baud(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->baud : 0;
}

unsigned purge_count(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->purges : 0;
}

void fail(unsigned number, Call call, Fault f)
{
    if (Port* p = find_port(number))
        p->fault(call) = f;
}

void fail_open(unsigned number, Fault f) { fail(number, Call::Open, f); }
void fail_write(unsigned number, Fault f) { fail(number, Call::Write, f); }
void fail_read(unsigned number, Fault f) { fail(number, Call::Read, f); }
void fail_state(unsigned number, Fault f) { fail(number, Call::State, f); }

void short_write(unsigned number, Fault f, uint32_t accept)
{
    if (Port* p = find_port(number)) {
        p->short_write = f;
        p->short_accept = accept;
    }
}

void pace_line(unsigned number, bool on)
{
    if (Port* p = find_port(number))
        p->paced = on;
}

unsigned write_calls(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->write_calls : 0;
}

std::vector<PortCall> port_calls(unsigned number)
{
    Port* p = find_port(number);
    return p ? p->calls : std::vector<PortCall>{};
}

unsigned add_path_port(const std::string& path, PortPeer* peer)
{
    unsigned& number = S().path_ports[path];
    if (number == 0)
        number = S().next_path_port++;
    add_port(number, peer);
    return number;
}

unsigned path_port(const std::string& path)
{
    auto it = S().path_ports.find(path);
    return it == S().path_ports.end() ? 0 : it->second;
}

void refuse_open(unsigned number, uint32_t error)
{
    if (Port* p = find_port(number))
        p->refused = error;
}

void set_serial_devices(const std::vector<std::string>& paths) { S().devices = paths; }

void set_search_places(const std::string& text)
{
    S().places_set = true;
    S().places = text;
}

void set_port_path(unsigned number, const std::string& path)
{
    if (Port* p = find_port(number))
        p->device_path = path;
}

OpenArgs last_open()
{
    OpenArgs args = S().last_open;
    args.name = S().last_open_numbered ? kPortPrefix + std::to_string(S().last_open_number)
                                       : std::string(S().last_open_name);
    return args;
}

}  // namespace fake

using namespace fake;
using fake::detail::clock_ms;
using fake::detail::count_call;
using fake::detail::set_last_error;

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE)
{
    count_call();
    SerialState& st = S();
    OpenArgs& last = st.last_open;
    unsigned number = 0;
    bool numbered = parse_port_name(lpFileName, &number);
    // Written back from the number only when that gives the same name: no leading zero.
    const char* digits = lpFileName + sizeof kPortPrefix - 1;
    st.last_open_numbered = numbered && (digits[0] != '0' || digits[1] == '\0');
    st.last_open_number = number;
    if (!st.last_open_numbered) {
        size_t n = 0;
        for (; lpFileName != nullptr && lpFileName[n] != '\0' && n < kOpenNameKept; ++n)
            st.last_open_name[n] = lpFileName[n];
        st.last_open_name[n] = '\0';
    }
    last.access = dwDesiredAccess;
    last.share = dwShareMode;
    last.disposition = dwCreationDisposition;
    last.attributes = dwFlagsAndAttributes;
    if (!numbered && lpFileName != nullptr && lpFileName[0] == '/') {
        number = path_port(lpFileName);
        numbered = number != 0;
    }
    Port* p = numbered ? find_port(number) : nullptr;
    if (p == nullptr || !p->present) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    p->log("CreateFileA", dwDesiredAccess);
    if (fires(p->fault(Call::Open))) {
        set_last_error(ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    if (p->refused != 0) {
        set_last_error(p->refused);
        return INVALID_HANDLE_VALUE;
    }
    if (p->open) {
        set_last_error(ERROR_ACCESS_DENIED);   // a COM port is always exclusive
        return INVALID_HANDLE_VALUE;
    }
    p->open = true;
    ++p->opens;
    intptr_t h = S().next_handle++;
    S().handles[h] = {number, p->generation};
    return (HANDLE)h;
}

BOOL WINAPI CloseHandle(HANDLE hObject)
{
    count_call();
    bool alive = false;
    Port* p = port_of(hObject, "CloseHandle", 0, &alive);
    if (p == nullptr && S().handles.count((intptr_t)hObject) == 0)
        return FALSE;
    if (p != nullptr && alive) {
        if (fires(p->fault(Call::Close))) {
            set_last_error(ERROR_GEN_FAILURE);
            return FALSE;
        }
        p->open = false;
        p->break_on = false;
    }
    // A handle of a vanished port is released all the same.
    S().handles.erase((intptr_t)hObject);
    return TRUE;
}

BOOL WINAPI GetCommState(HANDLE hFile, LPDCB lpDCB)
{
    count_call();
    Port* p = live_port(hFile, "GetCommState", 0, Call::State);
    if (p == nullptr)
        return FALSE;
    if (lpDCB == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpDCB = p->dcb;
    return TRUE;
}

BOOL WINAPI SetCommState(HANDLE hFile, LPDCB lpDCB)
{
    count_call();
    Port* p = live_port(hFile, "SetCommState", lpDCB ? lpDCB->BaudRate : 0, Call::State);
    if (p == nullptr)
        return FALSE;
    // The serial driver refuses what no UART does.
    if (lpDCB == nullptr || lpDCB->ByteSize < 5 || lpDCB->ByteSize > 8 ||
        lpDCB->Parity > SPACEPARITY || lpDCB->StopBits > TWOSTOPBITS || lpDCB->BaudRate == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    p->dcb = *lpDCB;
    p->baud = lpDCB->BaudRate;
    return TRUE;
}

BOOL WINAPI SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    count_call();
    Port* p = live_port(hFile, "SetupComm", dwInQueue, Call::Queues);
    if (p == nullptr)
        return FALSE;
    p->in_queue = dwInQueue;
    p->out_queue = dwOutQueue;
    return TRUE;
}

BOOL WINAPI PurgeComm(HANDLE hFile, DWORD dwFlags)
{
    count_call();
    Port* p = live_port(hFile, "PurgeComm", dwFlags, Call::Purge);
    if (p == nullptr)
        return FALSE;
    ++p->purges;
    if (dwFlags & PURGE_RXCLEAR) {
        p->input.clear();
        p->input_at = 0;
        uint8_t scratch[kDrainChunk];
        if (p->peer != nullptr)
            while (p->peer->device_output(scratch, sizeof scratch, clock_ms) > 0) {
            }
    }
    if (p->peer != nullptr)
        p->peer->host_purge(dwFlags, clock_ms);
    return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    count_call();
    Port* p = live_port(hFile, "SetCommTimeouts",
                        lpCommTimeouts ? lpCommTimeouts->ReadTotalTimeoutConstant : 0,
                        Call::Timeouts);
    if (p == nullptr)
        return FALSE;
    if (lpCommTimeouts == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    p->timeouts = *lpCommTimeouts;
    return TRUE;
}

BOOL WINAPI GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts)
{
    count_call();
    bool alive = false;
    Port* p = port_of(hFile, "GetCommTimeouts", 0, &alive);
    if (p == nullptr || !alive)
        return FALSE;
    if (lpCommTimeouts == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpCommTimeouts = p->timeouts;
    return TRUE;
}

BOOL WINAPI GetCommProperties(HANDLE hFile, LPCOMMPROP lpCommProp)
{
    count_call();
    Port* p = live_port(hFile, "GetCommProperties", 0, Call::Properties);
    if (p == nullptr)
        return FALSE;
    if (lpCommProp == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(lpCommProp, 0, sizeof *lpCommProp);
    lpCommProp->wPacketLength = sizeof *lpCommProp;
    lpCommProp->dwMaxBaud = kMaxBaud;
    lpCommProp->dwCurrentTxQueue = p->out_queue;
    lpCommProp->dwCurrentRxQueue = p->in_queue;
    return TRUE;
}

static BOOL set_break(HANDLE hFile, bool on)
{
    count_call();
    Port* p = live_port(hFile, on ? "SetCommBreak" : "ClearCommBreak", 0, Call::Break);
    if (p == nullptr)
        return FALSE;
    p->break_on = on;
    if (p->peer != nullptr)
        p->peer->host_break(on, clock_ms);
    return TRUE;
}

BOOL WINAPI SetCommBreak(HANDLE hFile) { return set_break(hFile, true); }
BOOL WINAPI ClearCommBreak(HANDLE hFile) { return set_break(hFile, false); }

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED)
{
    count_call();
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    Port* p = live_port(hFile, "ReadFile", nNumberOfBytesToRead, Call::Read);
    if (p == nullptr)
        return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint8_t* out = (uint8_t*)lpBuffer;
    size_t got = take_input(*p, out, nNumberOfBytesToRead);
    if (got < nNumberOfBytesToRead)
        got += wait_for_input(*p, out + got, nNumberOfBytesToRead - got, got > 0);
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = (DWORD)got;
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    count_call();
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = 0;
    bool alive = false;
    Port* p = port_of(hFile, "WriteFile", nNumberOfBytesToWrite, &alive);
    if (p == nullptr)
        return FALSE;
    ++p->write_calls;
    if (!alive)
        return FALSE;
    if (fires(p->fault(Call::Write))) {
        set_last_error(ERROR_GEN_FAILURE);
        return FALSE;
    }
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const uint8_t* bytes = (const uint8_t*)lpBuffer;
    DWORD taken = nNumberOfBytesToWrite;
    uint32_t spent_ms = 0;
    const uint32_t write_total = p->timeouts.WriteTotalTimeoutConstant;
    if (p->paced && p->dcb.BaudRate > 0) {
        uint64_t fits = (uint64_t)p->dcb.BaudRate * write_total / (kBitsPerByte * kMsPerSecond);
        if (taken > fits)
            taken = (DWORD)fits;
        spent_ms = taken < nNumberOfBytesToWrite
                       ? write_total
                       : (uint32_t)((taken * kBitsPerByte * kMsPerSecond + p->dcb.BaudRate - 1) /
                                    p->dcb.BaudRate);
    }
    if (fires(p->short_write) && taken > p->short_accept) {
        taken = p->short_accept;
        spent_ms = write_total;
    }
    if (detail::history_kept)
        p->writes.emplace_back(bytes, bytes + taken);
    if (p->peer != nullptr)
        p->peer->host_wrote(bytes, taken, clock_ms);
    clock_ms += spent_ms;
    if (lpNumberOfBytesWritten != nullptr)
        *lpNumberOfBytesWritten = taken;
    return TRUE;
}

// The seam of platform/serial_devices.h over the fake's ports.
bool SerialPathName(const char* name)
{
    count_call();
    return name != nullptr && name[0] == '/';
}

bool SerialPortPath(const char* name, char* path, size_t size)
{
    count_call();
    if (name == nullptr || path == nullptr || size == 0)
        return false;
    std::string found;
    unsigned number = 0;
    if (name[0] == '/') {
        found = name;
    } else if (parse_port_name(name, &number)) {
        if (Port* p = find_port(number))
            found = p->device_path;
    }
    if (found.empty() || found.size() >= size)
        return false;
    memcpy(path, found.c_str(), found.size() + 1);
    return true;
}

bool SerialSearchPlaces(char* text, size_t size)
{
    count_call();
    if (!S().places_set || text == nullptr || S().places.size() >= size)
        return false;
    memcpy(text, S().places.c_str(), S().places.size() + 1);
    return true;
}

uint32_t SerialDevicesEach(SerialDeviceVisit visit, void* context)
{
    count_call();
    uint32_t count = 0;
    // A copy: a visit may make platform calls of every kind.
    const std::vector<std::string> devices = S().devices;
    for (const std::string& path : devices) {
        ++count;
        if (visit(path.c_str(), context))
            break;
    }
    return count;
}
