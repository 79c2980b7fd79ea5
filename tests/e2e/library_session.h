// What the end-to-end tests, their client programs and the end-to-end
// benchmarks share around the built libzorb32.so: the registration that lets
// the library find its interface, the environment that points it at a test
// folder, the library loaded with dlopen as a J2534 client loads it, with its
// operations resolved, and the simulator's traces read back. No test
// framework: the clients and benchmarks compile it as well.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "include/j2534.h"
#include "tests/e2e/sim_process.h"

namespace e2e {

// Writes <passthru>/vexilor.json registering `library` as the device Vexilor;
// each of `members` is one more top-level member as it stands in the file
// ("\"SuppressPopups\": 1"). False when the file could not be written.
bool WriteRegistration(const TempFolder& dir, const std::string& library,
                       const std::vector<std::string>& members);

// Puts the folder's environment (TempFolder::env) into this process, for a
// library loaded here rather than in a child.
void ExportEnvironment(const TempFolder& dir);

void SleepMs(int ms);

// True once the file holds `what`; false when it did not within `limit_ms`.
bool WaitForText(const std::string& path, const std::string& what, int limit_ms);

// The library sends its debug lines to the address of the machine's host
// name, and these tests send to loopback only: false with what the name
// resolves to when that is more than loopback.
bool DebugChannelOnLoopback(const TempFolder& dir, std::string* resolved);

// `cli trace args...` (the tool's debug-channel listener) with its output in
// `out` and `err`, once it listens. Port 8609 may be held a while by another
// listener on this machine: -1 when it stayed so.
pid_t StartDebugListener(const std::string& cli, const TempFolder& dir, const std::vector<std::string>& args,
                         const std::string& out, const std::string& err);

// `m` cleared and filled with the protocol, the transmit flags and the bytes.
void SetMessage(PASSTHRU_MSG* m, unsigned long protocol, const std::vector<uint8_t>& bytes,
                unsigned long tx_flags = 0);

// The pass-thru operations, typed from the public header so that a changed
// signature fails to compile.
struct PassThruApi {
    decltype(&PassThruOpen) open = nullptr;
    decltype(&PassThruClose) close = nullptr;
    decltype(&PassThruConnect) connect = nullptr;
    decltype(&PassThruDisconnect) disconnect = nullptr;
    decltype(&PassThruReadMsgs) read = nullptr;
    decltype(&PassThruWriteMsgs) write = nullptr;
    decltype(&PassThruStartPeriodicMsg) start_periodic = nullptr;
    decltype(&PassThruStopPeriodicMsg) stop_periodic = nullptr;
    decltype(&PassThruSuspendPeriodic) suspend = nullptr;
    decltype(&PassThruResumePeriodic) resume = nullptr;
    decltype(&PassThruStartMsgFilter) start_filter = nullptr;
    decltype(&PassThruStopMsgFilter) stop_filter = nullptr;
    decltype(&PassThruIoctl) ioctl = nullptr;
    decltype(&PassThruSetProgrammingVoltage) set_voltage = nullptr;
    decltype(&PassThruReadMem) read_mem = nullptr;
    decltype(&PassThruWriteMem) write_mem = nullptr;
    decltype(&PassThruReadVersion) read_version = nullptr;
    decltype(&PassThruGetLastError) last_error = nullptr;
};

// The library loaded with dlopen (RTLD_NOW | RTLD_LOCAL) and every operation
// of PassThruApi resolved; closed when the object goes.
class PassThruLibrary : public PassThruApi {
public:
    PassThruLibrary() = default;
    ~PassThruLibrary();
    PassThruLibrary(const PassThruLibrary&) = delete;
    PassThruLibrary& operator=(const PassThruLibrary&) = delete;

    // False with `error` set (dlerror, or the first operation it lacks).
    bool Load(const std::string& path, std::string* error);
    void Unload();
    // For a client program: Load, or a line on stderr saying why not.
    bool LoadOrReport(const std::string& path);
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

// A test folder registered for the library, its environment exported, a
// vexilor-sim and the library loaded in this process. The simulator is
// stopped before the library is unloaded.
class LibrarySession : public PassThruLibrary {
public:
    LibrarySession(const std::string& prefix, const std::string& library)
        : dir(prefix), library_(library) {}
    ~LibrarySession();

    // The folder made, the registration written with `members` and the
    // environment exported; false with `error` set.
    bool Prepare(const std::vector<std::string>& members, std::string* error);
    bool StartSim(const std::string& program, unsigned port, const std::vector<std::string>& extra,
                  std::string* error);
    bool LoadLibrary(std::string* error) { return Load(library_, error); }

    TempFolder dir;
    SimProcess sim;

private:
    std::string library_;
};

// One host message of the simulator's trace: its header and data bytes (the
// trace shows at most 16 data bytes) and the description behind the bar.
struct TracedHostMessage {
    std::vector<uint8_t> bytes;
    std::string what;
};
std::vector<TracedHostMessage> HostMessages(const std::string& trace_path);

// Seconds of the first host message line of the trace ("   12.345 host ...")
// with this operation and flags/type byte, or -1.
double HostSeconds(const std::string& trace_path, uint8_t dev_op, uint8_t flags_type);

// A frame on a bus, from a trace's "(seconds) bus ID#DATA" lines.
struct BusFrame {
    double seconds = 0;
    std::string bus;
    std::string frame;   // "ID#DATA" as traced
    uint32_t id = 0;
    std::vector<uint8_t> data;
};
std::vector<BusFrame> BusFrames(const std::string& trace_path);

}  // namespace e2e
