// What the end-to-end tests and benchmarks share: a temporary folder laid out
// as the programs expect it (a dosdevices folder for the COM ports, a
// pass-thru folder for the registrations), vexilor-sim started on a
// pseudo-terminal linked as comN in that dosdevices folder, and the built
// programs run to their end with stdout and stderr in files. POSIX and the
// standard library only, no test framework: a benchmark compiles it as well.
// Every child is waited for; none outlives the object that started it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// `s` without its line ends.
std::string TrimLine(std::string s);

// The key=value lines of a file (vexilor-sim's report).
std::map<std::string, std::string> ReadKeyValues(const std::string& path);

// A fresh folder /tmp/<prefix>.XXXXXX holding dosdevices/, passthru/ and
// serial/ (the folder the library searches for serial devices instead of the
// machine's own, empty unless a test puts stand-ins there); removed with its
// contents when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // False when the folder or its sub-folders could not be made; error() says why.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string dosdevices() const { return file("dosdevices"); }
    std::string passthru() const { return file("passthru"); }
    std::string serial() const { return file("serial"); }
    // The environment that points the library and the updater at this folder
    // (and at none of the machine's serial devices).
    std::vector<std::string> env() const;

private:
    std::string path_, error_;
};

// Starts args[0] (a path) with stdin from /dev/null and stdout and stderr into
// the files named; `env` ("NAME=value") is put before the inherited
// environment and replaces the same names in it. The child's pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out_path, const std::string& err_path);

// Waits for the child to end: its exit status, or -1 when a signal ended it or
// it was still running after `limit_ms` (it is then killed and reaped).
int WaitExit(pid_t pid, int limit_ms);

struct RunResult {
    int status = -1;        // exit status; -1 when it could not start, was killed or hung
    std::string out;        // all it wrote to stdout
    std::string err;        // and to stderr
    double seconds = 0;     // wall time from start to end
};

// Runs a program to its end, at most `limit_ms`; its output goes through
// `files`.out and `files`.err.
RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& files, int limit_ms);

// One vexilor-sim serving a pseudo-terminal linked as comN in a folder's
// dosdevices, with its report and stderr in that folder. Stopped (SIGTERM,
// then waited for) at the latest when the object goes.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts `program --link <dosdevices>/com<port> --report <report> extra...`
    // and waits for the terminal's path line, which it prints once the link
    // is in place and its signal handling is set up. False with `error` set
    // (its stderr included) when it did not get that far.
    bool Start(const std::string& program, const TempFolder& folder, unsigned port,
               const std::vector<std::string>& extra, std::string* error);
    // SIGTERM and wait: its exit status, or -1. The report is complete
    // afterwards and the link is gone. Does nothing once it has ended.
    int Stop();
    // Waits for it to end by itself, at most `limit_ms`: its exit status, or
    // -1 (then it is still running).
    int WaitExit(int limit_ms);
    // Holds the simulator up for `ms` (SIGSTOP, then SIGCONT), as a loaded
    // machine does: the host's bytes wait in the terminal meanwhile.
    void Hold(int ms);

    const std::string& pty() const { return pty_; }
    const std::string& link() const { return link_; }
    const std::string& report_path() const { return report_; }
    const std::string& stderr_path() const { return stderr_; }
    std::map<std::string, std::string> Report() const { return ReadKeyValues(report_); }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string pty_, link_, report_, stderr_;
};

}  // namespace e2e
