// The debug-channel listener's sockets (cli/tcp_listener) against real
// clients on 127.0.0.1: more clients than select() could take, the cap on
// clients served at once, and the process's descriptor limit reached.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cli/peer_process.h"
#include "cli/tcp_listener.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kWaitMs = 50;
constexpr int kGiveUpMs = 30000;   // a run that takes longer has hung

using Clock = std::chrono::steady_clock;

int ConnectTo(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(kLoopback);
    if (connect(s, (const sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int OpenDescriptors()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;   // the directory's own
}

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Tally {
    int accepted = 0, refused = 0, closed = 0, paused = 0;
    std::map<int, std::string> bytes;   // by connection
};

void Count(const std::vector<TcpEvent>& events, Tally* t)
{
    for (const TcpEvent& e : events) {
        switch (e.kind) {
        case TcpEvent::accepted: ++t->accepted; break;
        case TcpEvent::refused: ++t->refused; break;
        case TcpEvent::closed: ++t->closed; break;
        case TcpEvent::paused: ++t->paused; break;
        case TcpEvent::data: t->bytes[e.connection] += e.bytes; break;
        }
    }
}

class RaisedLimit {
public:
    explicit RaisedLimit(rlim_t want)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit r = saved_;
        if (r.rlim_max != RLIM_INFINITY && r.rlim_max < want) return;
        r.rlim_cur = want;
        ok_ = setrlimit(RLIMIT_NOFILE, &r) == 0;
    }
    ~RaisedLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_;
    bool ok_ = false;
};

// 1100 clients, each with a line: descriptors far above select()'s 1024 are
// served; beyond the cap a client gets the refusal line and is closed.
TEST(TraceListener, ClientsBeyondSelectLimitAreServedAndTheCapRefusesTheRest)
{
    constexpr int kClients = 1100;
    RaisedLimit limit(4 * kClients);
    if (!limit.ok()) GTEST_SKIP() << "the descriptor limit cannot be raised to " << 4 * kClients;
    TcpListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen({kLoopback}, 0, &error)) << error;
    const uint16_t port = listener.BoundPort();
    ASSERT_NE(port, 0);

    Tally t;
    std::vector<TcpEvent> events;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        int s = ConnectTo(port);
        ASSERT_GE(s, 0) << "client " << i;
        const std::string line = "A 1 " + std::to_string(i) + " client\r\n";
        ASSERT_EQ(send(s, line.data(), line.size(), 0), (ssize_t)line.size());
        clients.push_back(s);
        if (i % 50 == 49) {   // the backlog is taken in steps, as a real crowd's would be
            events.clear();
            listener.Wait(0, &events);
            Count(events, &t);
        }
    }
    const Clock::time_point start = Clock::now();
    while ((t.accepted + t.refused < kClients || t.bytes.size() < kMaxTcpClients) &&
           Clock::now() - start < std::chrono::milliseconds(kGiveUpMs)) {
        events.clear();
        listener.Wait(kWaitMs, &events);
        Count(events, &t);
    }
    EXPECT_EQ(t.accepted, (int)kMaxTcpClients);
    EXPECT_EQ(t.refused, kClients - (int)kMaxTcpClients);
    EXPECT_EQ(listener.clients(), kMaxTcpClients);
    ASSERT_EQ(t.bytes.size(), kMaxTcpClients);
    for (const auto& [id, bytes] : t.bytes) EXPECT_EQ(bytes.rfind("A 1 ", 0), 0u) << bytes;

    // The refused ones read why; the served ones read nothing.
    int told = 0;
    for (int s : clients) {
        char buf[256];
        ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, (size_t)n).find("too many clients") != std::string::npos) ++told;
    }
    EXPECT_EQ(told, kClients - (int)kMaxTcpClients);
    for (int s : clients) close(s);
}

// At the descriptor limit the listener stops accepting rather than trying
// again and again, and takes the waiting clients (and what they sent) once
// descriptors are free again.
TEST(TraceListener, DescriptorLimitReachedPausesAcceptingWithoutSpinning)
{
    constexpr int kClients = 40;
    constexpr int kRoom = 10;   // descriptors left to the listener
    TcpListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen({kLoopback}, 0, &error)) << error;
    const uint16_t port = listener.BoundPort();

    // The clients live in a child, which has its own descriptors: it
    // connects, sends a line on each, and closes them all when the parent
    // writes to the pipe.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        std::vector<int> clients;
        for (int i = 0; i < kClients; ++i) {
            int s = ConnectTo(port);
            if (s < 0) _exit(1);
            const std::string line = "A 1 " + std::to_string(i) + " waiting\r\n";
            if (send(s, line.data(), line.size(), 0) != (ssize_t)line.size()) _exit(2);
            clients.push_back(s);
        }
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        for (int s : clients) close(s);
        _exit(0);
    }
    close(go[0]);

    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = (rlim_t)(OpenDescriptors() + kRoom);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

    Tally t;
    std::vector<TcpEvent> events;
    const double cpu_before = CpuSeconds();
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(2500)) {
        events.clear();
        listener.Wait(kWaitMs, &events);
        Count(events, &t);
    }
    const double cpu = CpuSeconds() - cpu_before;
    EXPECT_GE(t.paused, 1);
    EXPECT_LT(t.accepted, kClients / 2);   // the limit counts descriptor numbers: holes below it add a few
    EXPECT_GT(t.accepted, 0);
    // Generous: a listener that kept trying would use the whole 2.5 s.
    EXPECT_LT(cpu, 0.5) << "the listener spun at the descriptor limit";

    ASSERT_EQ(write(go[1], "x", 1), 1);   // the clients close
    close(go[1]);
    const Clock::time_point again = Clock::now();
    while ((t.closed < kClients || t.accepted < kClients) &&
           Clock::now() - again < std::chrono::milliseconds(kGiveUpMs)) {
        events.clear();
        listener.Wait(kWaitMs, &events);
        Count(events, &t);
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.accepted, kClients);
    EXPECT_EQ(t.closed, kClients);
    int lines = 0;
    for (const auto& [id, bytes] : t.bytes) lines += bytes.find(" waiting\r\n") != std::string::npos;
    EXPECT_EQ(lines, kClients);
}

// The finder names the process at the other end of each connection, asked
// about many at once, while the caller's loop goes on.
TEST(TraceListener, PeerFinderNamesTheClientsProcessWithoutHoldingTheCaller)
{
    TcpListener listener;
    std::string error;
    ASSERT_TRUE(listener.Listen({kLoopback}, 0, &error)) << error;
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) clients.push_back(ConnectTo(listener.BoundPort()));
    PeerFinder finder;
    std::vector<TcpEvent> events;
    int asked = 0;
    std::map<int, PeerProcess> found;
    const Clock::time_point start = Clock::now();
    while ((asked < 20 || finder.busy()) && Clock::now() - start < std::chrono::milliseconds(kGiveUpMs)) {
        events.clear();
        listener.Wait(2, &events);
        for (const TcpEvent& e : events)
            if (e.kind == TcpEvent::accepted) {
                finder.Ask(e.connection, {e.address, e.port});
                ++asked;
            }
        for (const auto& [connection, process] : finder.Take()) found[connection] = process;
    }
    ASSERT_EQ(found.size(), 20u);
    for (const auto& [connection, process] : found) {
        EXPECT_EQ(process.pid, (unsigned long)getpid());
        EXPECT_FALSE(process.name.empty());
    }
    for (int s : clients) close(s);
}

}  // namespace
