// Temporary folders, child processes and vexilor-sim for the end-to-end tests
// and benchmarks: see sim_process.h.
#include "tests/e2e/sim_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kExitPollMs = 10;         // between two looks at a running child, without pidfds
constexpr int kSimStartLimitMs = 30000;  // for the terminal's path line (a checker starts slowly)
constexpr int kSimStopLimitMs = 10000;   // from SIGTERM to its end, then SIGKILL

long MsSince(Clock::time_point t)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

void SleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Reaps the child if it ends within `limit_ms`; true then, with its status.
// The wait sleeps on a pidfd until the child ends, so the test process does
// not wake up every few ms beside the programs it times; a kernel without
// pidfds gets a poll loop.
bool Reap(pid_t pid, long limit_ms, int* status)
{
    auto start = Clock::now();
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);   // close-on-exec by itself
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) {   // ended, or not our child (any more)
            if (pidfd >= 0)
                close(pidfd);
            *status = r == pid && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return true;
        }
        long left = limit_ms - MsSince(start);
        if (left <= 0) {
            if (pidfd >= 0)
                close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            pollfd pfd = {pidfd, POLLIN, 0};
            poll(&pfd, 1, (int)left);   // readable once the child has ended
        } else {
            SleepMs(left < kExitPollMs ? left : kExitPollMs);
        }
    }
}

// `extra` first, then the inherited entries whose names `extra` does not set.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env(extra);
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

// VEXILOR_E2E_WRAPPER, when set, is a command line (words separated by
// blanks, the first an absolute path) put before every program the tests
// start: the memory checker runs the whole suite so (tests/e2e/valgrind.sh).
std::vector<std::string> Wrapped(const std::vector<std::string>& args)
{
    const char* wrapper = getenv("VEXILOR_E2E_WRAPPER");
    if (wrapper == nullptr || *wrapper == '\0')
        return args;
    std::vector<std::string> out;
    std::string word;
    for (const char* c = wrapper;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word += *c;
        }
    }
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

// stdout goes to `out_fd` when it is a descriptor, else into `out_path`.
pid_t SpawnWith(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int out_fd,
                const std::string& out_path, const std::string& err_path)
{
    if (args.empty())
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = Wrapped(args);
    std::vector<char*> argv;
    for (const std::string& a : words)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment(extra_env);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TrimLine(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::map<std::string, std::string> ReadKeyValues(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

TempFolder::TempFolder(const std::string& prefix)
{
    std::string tmpl = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        error_ = "mkdtemp " + tmpl + ": " + strerror(errno);
        return;
    }
    path_ = tmpl;
    for (const std::string& sub : {dosdevices(), passthru(), serial()})
        if (mkdir(sub.c_str(), 0755) != 0 && error_.empty())
            error_ = "mkdir " + sub + ": " + strerror(errno);
}

TempFolder::~TempFolder()
{
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::env() const
{
    return {"VEXILOR_DOSDEVICES=" + dosdevices(), "VEXILOR_PASSTHRU_DIR=" + passthru(),
            "VEXILOR_SERIAL_FOLDERS=" + serial()};
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out_path, const std::string& err_path)
{
    return SpawnWith(args, env, -1, out_path, err_path);
}

int WaitExit(pid_t pid, int limit_ms)
{
    if (pid <= 0)   // never waitpid(-1): that would reap some other child
        return -1;
    int status = -1;
    if (Reap(pid, limit_ms, &status))
        return status;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& files, int limit_ms)
{
    RunResult r;
    auto start = Clock::now();
    pid_t pid = Spawn(args, env, files + ".out", files + ".err");
    r.status = WaitExit(pid, limit_ms);
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.out = ReadFile(files + ".out");
    r.err = ReadFile(files + ".err");
    return r;
}

SimProcess::~SimProcess()
{
    Stop();
}

bool SimProcess::Start(const std::string& program, const TempFolder& folder, unsigned port,
                       const std::vector<std::string>& extra, std::string* error)
{
    link_ = folder.dosdevices() + "/com" + std::to_string(port);
    report_ = folder.file("sim-report");
    stderr_ = folder.file("sim.err");
    std::vector<std::string> args = {program, "--link", link_, "--report", report_};
    args.insert(args.end(), extra.begin(), extra.end());

    // The path line comes through a pipe; neither end leaks into other children.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return false;
    }
    pid_ = SpawnWith(args, {}, out[1], "", stderr_);
    close(out[1]);
    if (pid_ <= 0) {
        close(out[0]);
        *error = "cannot start " + program;
        return false;
    }
    ended_ = false;
    auto start = Clock::now();
    std::string line;
    bool complete = false;
    while (!complete) {
        long left = kSimStartLimitMs - MsSince(start);
        pollfd pfd = {out[0], POLLIN, 0};
        int r = left > 0 ? poll(&pfd, 1, (int)left) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // it ended (or closed its stdout) before the line
        line.append(buf, (size_t)n);
        complete = line.find('\n') != std::string::npos;
    }
    close(out[0]);
    if (!complete) {
        Stop();
        *error = "vexilor-sim printed no terminal path: " + ReadFile(stderr_);
        return false;
    }
    pty_ = line.substr(0, line.find('\n'));
    struct stat st;
    if (lstat(link_.c_str(), &st) != 0) {
        Stop();
        *error = "vexilor-sim made no link " + link_ + ": " + ReadFile(stderr_);
        return false;
    }
    return true;
}

int SimProcess::WaitExit(int limit_ms)
{
    if (pid_ <= 0)
        return -1;
    if (!ended_)
        ended_ = Reap(pid_, limit_ms, &status_);
    return ended_ ? status_ : -1;
}

int SimProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    if (!ended_) {
        kill(pid_, SIGTERM);
        if (WaitExit(kSimStopLimitMs) < 0 && !ended_) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
            status_ = -1;
        }
    }
    return status_;
}

void SimProcess::Hold(int ms)
{
    if (pid_ <= 0 || ended_)
        return;
    kill(pid_, SIGSTOP);
    timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    kill(pid_, SIGCONT);
}

}  // namespace e2e
