/*
 * Helpers that the end-to-end tests, client programs and benchmarks share around the pass-thru
 * library and its simulator. A session prepares its test folder first: the registration JSON is
 * written and the folder's environment is copied into this process, so the library loaded
 * afterwards in the same process sees them. PassThruLibrary opens the library with dlopen,
 * resolves each operation into the PassThruApi pointers, and on unload resets every pointer to
 * null. LibrarySession joins the folder, a simulator process and the library, and stops the
 * simulator before unloading the library. The trace readers at the end parse the simulator's text
 * traces into host messages, a time stamp and bus frames.
 */
#include "tests/e2e/library_session.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace e2e {

// Each member is written verbatim after a comma, so it must already be a complete JSON member;
// with no members the object holds only NAME, VENDOR and FUNCTION_LIB.
bool WriteRegistration(const TempFolder& dir, const std::string& library,
                       const std::vector<std::string>& members)
{
    std::ofstream json(dir.passthru() + "/vexilor.json");
    json << "{\n  \"NAME\": \"Vexilor\",\n  \"VENDOR\": \"Vexilor\",\n  \"FUNCTION_LIB\": \"" << library
         << "\"";
    for (const std::string& m : members)
        json << ",\n  " << m;
    json << "\n}\n";
    // Closing before the check flushes the buffer, so a failed final write also makes this return
    // false.
    json.close();
    return !json.fail();
}

void ExportEnvironment(const TempFolder& dir)
{
    for (const std::string& e : dir.env()) {
        // The split is at the first '=', so a value may itself contain '='.
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

void SleepMs(int ms)
{
    // For example, 1250 ms becomes {1, 250000000}: whole seconds plus the remainder in
    // nanoseconds.
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

bool WaitForText(const std::string& path, const std::string& what, int limit_ms)
{
    constexpr int kStepMs = 20;
    // The file is polled every 20 ms, and the check after the loop gives text that arrives during
    // the last sleep one more chance; a limit of 0 still checks once.
    for (int waited = 0; waited < limit_ms; waited += kStepMs) {
        if (ReadFile(path).find(what) != std::string::npos) return true;
        SleepMs(kStepMs);
    }
    return ReadFile(path).find(what) != std::string::npos;
}

bool DebugChannelOnLoopback(const TempFolder& dir, std::string* resolved)
{
    constexpr int kLimitMs = 60000;
    // Every IPv4 address that getent reports for the host name must start with "127."; if the
    // command succeeds but prints no lines, the result is also true.
    const RunResult probe = Run({"/usr/bin/getent", "ahostsv4", TrimLine(ReadFile("/proc/sys/kernel/hostname"))},
                                {}, dir.file("getent"), kLimitMs);
    *resolved = probe.out + probe.err;
    if (probe.status != 0) return false;
    std::istringstream in(probe.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("127.", 0) != 0) return false;
    return true;
}

pid_t StartDebugListener(const std::string& cli, const TempFolder& dir, const std::vector<std::string>& args,
                         const std::string& out, const std::string& err)
{
    constexpr int kAttempts = 50, kListenWaitMs = 2000, kExitLimitMs = 60000, kRetryMs = 200;
    std::vector<std::string> command = {cli, "trace"};
    command.insert(command.end(), args.begin(), args.end());
    // Up to 50 tries, each giving the listener 2 s to report that it listens. A listener that does
    // not is waited on until it exits, then 200 ms pass before the next spawn. A failed spawn ends
    // the search at once.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const pid_t pid = Spawn(command, dir.env(), out, err);
        if (pid <= 0) return -1;
        if (WaitForText(err, "listening on 127.0.0.1:8609", kListenWaitMs)) return pid;
        WaitExit(pid, kExitLimitMs);
        SleepMs(kRetryMs);
    }
    return -1;
}

void SetMessage(PASSTHRU_MSG* m, unsigned long protocol, const std::vector<uint8_t>& bytes,
                unsigned long tx_flags)
{
    // Clearing the whole message first leaves unused Data bytes and every field that is not set
    // here at zero.
    memset(m, 0, sizeof *m);
    m->ProtocolID = protocol;
    m->TxFlags = tx_flags;
    m->DataSize = bytes.size();
    memcpy(m->Data, bytes.data(), bytes.size());
}

namespace {

// The error is set only while it is still empty, so after Load clears it, it names the first
// operation that is missing.
template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* fn, std::string* error)
{
    *fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (*fn == nullptr && error->empty())
        *error = std::string("the library lacks ") + name;
    return *fn != nullptr;
}

}  // namespace

PassThruLibrary::~PassThruLibrary()
{
    Unload();
}

bool PassThruLibrary::Load(const std::string& path, std::string* error)
{
    // Unloading first means a second Load closes the earlier handle; RTLD_NOW makes dlopen fail at
    // once if the library has unresolved symbols.
    Unload();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        *error = std::string("dlopen: ") + (why ? why : "failed");
        return false;
    }
    error->clear();
    // With &= every lookup still runs after a failure, so each pointer ends up either resolved or
    // null.
    bool ok = Resolve(handle_, "PassThruOpen", &open, error);
    ok &= Resolve(handle_, "PassThruClose", &close, error);
    ok &= Resolve(handle_, "PassThruConnect", &connect, error);
    ok &= Resolve(handle_, "PassThruDisconnect", &disconnect, error);
    ok &= Resolve(handle_, "PassThruReadMsgs", &read, error);
    ok &= Resolve(handle_, "PassThruWriteMsgs", &write, error);
    ok &= Resolve(handle_, "PassThruStartPeriodicMsg", &start_periodic, error);
    ok &= Resolve(handle_, "PassThruStopPeriodicMsg", &stop_periodic, error);
    ok &= Resolve(handle_, "PassThruSuspendPeriodic", &suspend, error);
    ok &= Resolve(handle_, "PassThruResumePeriodic", &resume, error);
    ok &= Resolve(handle_, "PassThruStartMsgFilter", &start_filter, error);
    ok &= Resolve(handle_, "PassThruStopMsgFilter", &stop_filter, error);
    ok &= Resolve(handle_, "PassThruIoctl", &ioctl, error);
    ok &= Resolve(handle_, "PassThruSetProgrammingVoltage", &set_voltage, error);
    ok &= Resolve(handle_, "PassThruReadMem", &read_mem, error);
    ok &= Resolve(handle_, "PassThruWriteMem", &write_mem, error);
    ok &= Resolve(handle_, "PassThruReadVersion", &read_version, error);
    ok &= Resolve(handle_, "PassThruGetLastError", &last_error, error);
    return ok;
}

bool PassThruLibrary::LoadOrReport(const std::string& path)
{
    std::string error;
    if (Load(path, &error))
        return true;
    fprintf(stderr, "%s\n", error.c_str());
    return false;
}

void PassThruLibrary::Unload()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
    // Assigning a default PassThruApi to the base part sets all operation pointers back to null.
    static_cast<PassThruApi&>(*this) = PassThruApi();
}

LibrarySession::~LibrarySession()
{
    // The library's port goes before the simulator serving it does.
    sim.Stop();
    Unload();
}

// The folder must exist before the registration can be written, and the environment is exported
// last, only when both steps have succeeded.
bool LibrarySession::Prepare(const std::vector<std::string>& members, std::string* error)
{
    if (!dir.ok()) {
        *error = dir.error();
        return false;
    }
    if (!WriteRegistration(dir, library_, members)) {
        *error = "the registration could not be written";
        return false;
    }
    ExportEnvironment(dir);
    return true;
}

bool LibrarySession::StartSim(const std::string& program, unsigned port,
                              const std::vector<std::string>& extra, std::string* error)
{
    return sim.Start(program, dir, port, extra, error);
}

std::vector<TracedHostMessage> HostMessages(const std::string& trace_path)
{
    std::vector<TracedHostMessage> out;
    std::ifstream in(trace_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string time, kind;
        s >> time >> kind;
        if (kind != "host")
            continue;
        TracedHostMessage t;
        std::string word;
        while (s >> word && word != "|") {
            // A parenthesized word holds hex pairs between its brackets: "(0A1B)" has size 6, so
            // i=1 and i=3 pass the test i+2 <= 5, giving 0x0A and 0x1B.
            if (word[0] == '(') {   // the time stamp field
                for (size_t i = 1; i + 2 <= word.size() - 1; i += 2)
                    t.bytes.push_back((uint8_t)strtoul(word.substr(i, 2).c_str(), nullptr, 16));
                continue;
            }
            // Only two-character words count as bytes; other words before the bar are skipped.
            if (word.size() == 2)
                t.bytes.push_back((uint8_t)strtoul(word.c_str(), nullptr, 16));
        }
        // Everything after the bar becomes `what`, less one leading space; a line without a bar
        // ends with `what` empty.
        std::getline(s, t.what);
        if (!t.what.empty() && t.what[0] == ' ')
            t.what.erase(0, 1);
        out.push_back(t);
    }
    return out;
}

double HostSeconds(const std::string& trace_path, uint8_t dev_op, uint8_t flags_type)
{
    std::ifstream in(trace_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string time, kind, id, size, op, ft;
        s >> time >> kind >> id >> size >> op >> ft;
        // The fifth and sixth fields are read as hex and compared to the operation and the
        // flags/type byte; the first matching line wins.
        if (kind == "host" && strtoul(op.c_str(), nullptr, 16) == dev_op &&
            strtoul(ft.c_str(), nullptr, 16) == flags_type)
            return strtod(time.c_str(), nullptr);
    }
    return -1;
}

std::vector<BusFrame> BusFrames(const std::string& trace_path)
{
    std::vector<BusFrame> out;
    std::ifstream in(trace_path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '(')
            continue;
        std::istringstream s(line);
        std::string time;
        BusFrame f;
        s >> time >> f.bus >> f.frame;
        size_t hash = f.frame.find('#');
        // Time stamps shorter than "(x)" and frames without '#' are skipped.
        if (time.size() < 3 || hash == std::string::npos)
            continue;
        // Parsing starts after '(' and strtod stops at ')', so "(1.25)" gives 1.25.
        f.seconds = strtod(time.c_str() + 1, nullptr);
        f.id = (uint32_t)strtoul(f.frame.substr(0, hash).c_str(), nullptr, 16);
        // Data is read in hex pairs: "7E8#1014" gives 0x10 and 0x14, and a trailing odd nibble is
        // dropped.
        for (size_t i = hash + 1; i + 2 <= f.frame.size(); i += 2)
            f.data.push_back((uint8_t)strtoul(f.frame.substr(i, 2).c_str(), nullptr, 16));
        out.push_back(f);
    }
    return out;
}

}  // namespace e2e
