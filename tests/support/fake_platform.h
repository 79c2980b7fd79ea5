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
    // Called when the host changes the break condition or purges the port.
    virtual void host_break(bool /*on*/, uint32_t /*now_ms*/) {}
};

// One injected fault: fail the Nth call from now (1 = the next one) and, if
// persistent, every call after it.
struct Fault {
    int countdown = 0;        // 0: no fault
    bool persistent = false;
};

void reset();

// Virtual clock, in milliseconds.
uint32_t now();
void advance(uint32_t ms);

// COM ports.
void add_port(unsigned number, PortPeer* peer = nullptr);
void remove_port(unsigned number);     // the port vanishes: later calls on open handles fail
bool port_is_open(unsigned number);
unsigned open_count(unsigned number);  // successful opens so far
void feed(unsigned number, const std::vector<uint8_t>& bytes);   // bytes for the host to read (no peer)
std::vector<uint8_t> written(unsigned number);                  // every byte the host wrote
std::vector<std::vector<uint8_t>> writes(unsigned number);      // the same, one entry per WriteFile
void clear_written(unsigned number);
uint32_t baud(unsigned number);        // rate of the last SetCommState
unsigned purge_count(unsigned number);
void fail_open(unsigned number, Fault f);
void fail_write(unsigned number, Fault f);
void fail_read(unsigned number, Fault f);
void fail_state(unsigned number, Fault f);   // GetCommState / SetCommState

// Registry below HKLM\Software\PassThruSupport.04.04: sub-keys in
// enumeration order, values by name (compared without case).
void reg_remove_root();                      // the PassThruSupport.04.04 key does not exist
void reg_add_subkey(const std::string& subkey);
void reg_set_string(const std::string& subkey, const std::string& name, const std::string& value);
void reg_set_dword(const std::string& subkey, const std::string& name, uint32_t value);
void reg_set_binary(const std::string& subkey, const std::string& name, const std::vector<uint8_t>& value);
void reg_fail_open_subkey(const std::string& subkey);
int reg_open_keys();                          // keys opened and not yet closed

// Debug listener: when listening, connect() to the host's address on the
// debug port succeeds and every send() is captured.
void debug_listen(bool on);
void fail_wsastartup(bool on);
std::vector<std::string> debug_lines();       // one entry per send()
unsigned socket_calls();                      // WSAStartup, socket, connect, ... made

// User interface.
std::vector<std::string> message_boxes();     // "caption: text" per MessageBoxA
void press_key();                             // _kbhit() reports a key from now on

}  // namespace fake
