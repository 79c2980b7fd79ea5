// The fake platform: the seam of platform/win32.h implemented in memory for
// unit tests. A virtual clock (Sleep and idle reads advance it), COM ports
// that exist only here and can carry a device model, an in-memory registry,
// a captured debug listener, and fault injection.
//
// Tests drive it through the functions below; system code sees only the
// Win32 names. fake::reset() restores the initial state (no ports, empty
// registry, clock at 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fake {

// The other end of a fake COM port: a device model. The platform hands it the
// bytes the host writes and asks it for the bytes the device has sent by the
// time `now_ms`.
struct PortPeer {
    virtual ~PortPeer() = default;
    virtual void host_wrote(const uint8_t* bytes, size_t count, uint32_t now_ms) = 0;
    // Copies at most `max` bytes the device has sent by now; returns the count.
    virtual size_t device_output(uint8_t* out, size_t max, uint32_t now_ms) = 0;
    // Called when the host sets (on) or clears the break condition.
    virtual void host_break(bool /*on*/, uint32_t /*now_ms*/) {}
    // Called when the host purges the port (PURGE_* flags). Before the call
    // the platform has already taken and dropped, for PURGE_RXCLEAR, every
    // byte the device had sent by now.
    virtual void host_purge(uint32_t /*flags*/, uint32_t /*now_ms*/) {}
    // Milliseconds from `now_ms` until the device may next have something to
    // send; false when nothing is scheduled. A waiting read moves the clock
    // by it instead of waiting out its whole time-out.
    virtual bool next_output(uint32_t /*now_ms*/, uint32_t* /*wait_ms*/) { return false; }
};

// One injected fault: fail the Nth call from now (1 = the next one) and, if
// persistent, every call after it. An injected failure sets GetLastError to
// ERROR_GEN_FAILURE.
struct Fault {
    int countdown = 0;        // 0: no fault
    bool persistent = false;
};

// The port calls a fault can be attached to.
enum class Call {
    Open,         // CreateFileA
    Write,        // WriteFile
    Read,         // ReadFile
    State,        // GetCommState and SetCommState
    Queues,       // SetupComm
    Purge,        // PurgeComm
    Timeouts,     // SetCommTimeouts
    Properties,   // GetCommProperties
    Break,        // SetCommBreak and ClearCommBreak
    Close,        // CloseHandle
};

// One platform call made on a port, for tests that check the order of calls.
// `arg` is the call's chief argument: the purge flags, the receive queue size
// of SetupComm, the read total constant of SetCommTimeouts, the byte count of
// ReadFile and WriteFile, else 0.
struct PortCall {
    std::string name;     // the Win32 name, "PurgeComm"
    uint32_t arg;
    uint32_t at_ms;       // virtual time of the call
};

// Arguments of the latest CreateFileA.
struct OpenArgs {
    std::string name;
    uint32_t access = 0;
    uint32_t share = 0;
    uint32_t disposition = 0;
    uint32_t attributes = 0;
};

void reset();

// Virtual clock, in milliseconds.
uint32_t now();
void advance(uint32_t ms);
// A busy processor: from now on every GetTickCount advances the clock by `ms`
// after reading it, so time passes in loops that make no other platform call.
void tick_step(uint32_t ms);

// Every call into the platform seam so far (Win32 names of every family).
unsigned platform_calls();

// With false, nothing is logged from now on: the port calls, the writes and the
// debug lines stay empty (counts, faults and the bytes a peer gets are kept).
// For runs of many thousand inputs that never look at the logs; reset() turns
// the logs back on.
void keep_history(bool on);

// COM ports. A port's history (writes, calls, opens) survives remove_port
// and a later add_port of the same number; handles opened before a removal
// stay dead (ERROR_DEVICE_NOT_CONNECTED), except that CloseHandle releases
// them. A peer is not owned: the test keeps it alive while the port exists.
// A newly added port holds the settings another program left behind (7 data
// bits, even parity, handshakes and XON/XOFF on), so a driver must set every
// field it relies on; its time-outs start at a read total constant of 16 ms.
// A ReadFile that finds fewer bytes than asked waits on the virtual clock as
// its COMMTIMEOUTS say (see ReadFile in fake_serial.cpp): at most its total,
// less when its interval passes without a byte, nothing when it returns at once.
void add_port(unsigned number, PortPeer* peer = nullptr);
void remove_port(unsigned number);     // the port vanishes: later calls on open handles fail
bool port_is_open(unsigned number);
unsigned open_count(unsigned number);  // successful opens so far
void feed(unsigned number, const std::vector<uint8_t>& bytes);   // bytes for the host to read (no peer)
void feed(unsigned number, const uint8_t* bytes, size_t count);
std::vector<uint8_t> written(unsigned number);                  // every byte the host wrote
std::vector<std::vector<uint8_t>> writes(unsigned number);      // the same, one entry per WriteFile
void clear_written(unsigned number);
uint32_t baud(unsigned number);        // rate of the last SetCommState
unsigned purge_count(unsigned number);
void fail_open(unsigned number, Fault f);
void fail_write(unsigned number, Fault f);
void fail_read(unsigned number, Fault f);
void fail_state(unsigned number, Fault f);   // GetCommState / SetCommState
void fail(unsigned number, Call call, Fault f);
unsigned write_calls(unsigned number);       // WriteFile calls, failed ones included
// Short writes, as a port gives them whose write total time-out ends a write
// early (CTS held off, a line slower than the data): the WriteFile the fault
// picks takes only the first `accept` bytes, reports success with that count,
// and the write total time-out passes on the clock.
void short_write(unsigned number, Fault f, uint32_t accept);
// A line of the port's rate (10 bits a byte): from now on every WriteFile
// takes what the line carries within the write total time-out and the clock
// advances by the line time of what it took (the whole time-out when it took
// less than asked).
void pace_line(unsigned number, bool on);
std::vector<PortCall> port_calls(unsigned number);
// Forgets the port's call log and keeps its room, so a benchmark that counts
// heap allocations sees none from the log.
void clear_port_calls(unsigned number);
OpenArgs last_open();                   // its name cut at 255 characters

// Ports named by device path (platform/serial_devices.h). A path port is a
// COM port of the fake under a number of its own (from 0x80000000 up), which
// every function above takes; CreateFileA opens it by its path. Without a
// path port a path opens nothing (ERROR_FILE_NOT_FOUND).
unsigned add_path_port(const std::string& path, PortPeer* peer = nullptr);
unsigned path_port(const std::string& path);   // its number, or 0
// From now on every open of the port fails with this platform error
// (ERROR_ACCESS_DENIED: permission; ERROR_SHARING_VIOLATION: another
// program holds it); 0 ends that.
void refuse_open(unsigned number, uint32_t error);
// The devices SerialDevicesEach walks, in order (paths, with or without a
// path port behind them).
void set_serial_devices(const std::vector<std::string>& paths);
// SerialSearchPlaces: false (as on Windows: no paths beyond the COM ports)
// until a text is set here.
void set_search_places(const std::string& text);
// SerialPortPath of "\\.\COMn": the device behind a COM port, "" for none.
void set_port_path(unsigned number, const std::string& path);

// Registry below HKLM\Software\PassThruSupport.04.04: sub-keys in
// enumeration order (the order they were added), values by name (compared
// without case). The key exists, empty, after reset(). reg_set_* adds the
// sub-key when it is new; a string is stored with its terminator, as the
// registry stores REG_SZ. A value that does not fit the caller's buffer gives
// ERROR_MORE_DATA, as Win32 does.
void reg_remove_root();                      // the PassThruSupport.04.04 key does not exist
void reg_add_subkey(const std::string& subkey);
void reg_set_string(const std::string& subkey, const std::string& name, const std::string& value);
void reg_set_dword(const std::string& subkey, const std::string& name, uint32_t value);
void reg_set_binary(const std::string& subkey, const std::string& name, const std::vector<uint8_t>& value);
void reg_fail_open_subkey(const std::string& subkey);
int reg_open_keys();                          // keys opened and not yet closed

// Debug listener: when listening, connect() to the host's address on the
// debug port succeeds and every send() is captured. gethostname names the
// host "vexilor-pc"; gethostbyname gives it the address 127.0.1.1.
void debug_listen(bool on);
void fail_wsastartup(bool on);
void fail_host_lookup(bool on);               // gethostbyname finds no address
void fail_socket(bool on);                    // socket() returns INVALID_SOCKET
std::vector<std::string> debug_lines();       // one entry per send()
unsigned socket_calls();                      // WSAStartup, socket, connect, ... made

// Critical sections: real recursive locks, so tests may run threads against
// them. Their calls come from several threads and are counted here instead
// of by platform_calls(). A leave by a thread that does not hold the section
// is refused, as Windows leaves it undefined, and counted as a misuse.
unsigned critical_section_enters();
unsigned critical_section_leaves();
unsigned critical_section_misuses();

// User interface.
std::vector<std::string> message_boxes();     // "caption: text" per MessageBoxA
void press_key();                             // _kbhit() reports a key from now on

}  // namespace fake
