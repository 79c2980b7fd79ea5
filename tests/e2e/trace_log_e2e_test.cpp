// Recording and the debug channel's listener end to end: `vexilor trace`
// given what any local process may send to port 8609 (a number too large, a
// 1 MB line), `vexilor trace --log` recording the bus frames of the example
// client's session from the library's debug lines, and `vexilor monitor
// --log`; both logs in the candump form, on the host's clock. The built
// programs against vexilor-sim on a pseudo-terminal linked as COM7.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_session.h"
#include "tests/e2e/sim_process.h"

namespace {

constexpr unsigned kPort = 7;
constexpr int kRunLimitMs = 60000;
constexpr int kOutputWaitMs = 10000;
constexpr uint16_t kDebugPort = 8609;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

double NowEpoch()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

struct LogLine {
    double time;
    std::string bus, frame;   // "7E8#1014..."
};

// The lines of a candump log; a line of any other form fails the test.
std::vector<LogLine> ReadLog(const std::string& text)
{
    static const std::regex form(R"(\((\d+\.\d{6})\) (hs|ms|sw) ((?:[0-9A-F]{3}|[0-9A-F]{8})#(?:[0-9A-F]{2}){0,8}))");
    std::vector<LogLine> lines;
    for (const std::string& l : Lines(text)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, form)) << l;
        if (!m.empty()) lines.push_back({std::stod(m[1]), m[2], m[3]});
    }
    return lines;
}

const LogLine* Find(const std::vector<LogLine>& lines, const std::string& start)
{
    for (const LogLine& l : lines)
        if (l.frame.rfind(start, 0) == 0) return &l;
    return nullptr;
}

class TraceLogE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, {"\"SuppressPopups\": 1", "\"Debug\": 1"}));
    }

    bool WaitFor(const std::string& path, const std::string& what, int limit_ms = kOutputWaitMs)
    {
        return e2e::WaitForText(path, what, limit_ms);
    }

    pid_t StartTrace(const std::vector<std::string>& args)
    {
        return e2e::StartDebugListener(VEXILOR_CLI_PATH, dir, args, dir.file("trace.out"), dir.file("trace.err"));
    }

    e2e::TempFolder dir{"vexilor-trace-log-e2e"};
    e2e::SimProcess sim;
};

// What any local process may send: a number beyond every integer type and a
// line of 1 MB. The listener shows the number as text and the line cut at
// 64 KB, and goes on with the next line.
TEST_F(TraceLogE2E, NumberTooLargeAndOneMegabyteLineAreShownAndTheListenerGoesOn)
{
    pid_t pid = StartTrace({"--json"});
    if (pid < 0) GTEST_SKIP() << "port 8609 stayed busy: " << e2e::ReadFile(dir.file("trace.err"));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(kDebugPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (const sockaddr*)&a, sizeof a), 0);
    const std::string big = "A 1 2 " + std::string(1 << 20, 'x') + "\r\n";
    for (const std::string& part : {std::string("A 99999999999999999999 1 x\r\n"), big, std::string("A 1 3 after\r\n")}) {
        for (size_t sent = 0; sent < part.size();) {
            ssize_t n = send(s, part.data() + sent, part.size() - sent, 0);
            ASSERT_GT(n, 0);
            sent += (size_t)n;
        }
    }
    close(s);
    EXPECT_TRUE(WaitFor(dir.file("trace.err"), "closed after 3 lines")) << e2e::ReadFile(dir.file("trace.err"));
    kill(pid, SIGINT);
    EXPECT_EQ(e2e::WaitExit(pid, kRunLimitMs), 0) << e2e::ReadFile(dir.file("trace.err"));

    const std::vector<std::string> out = Lines(e2e::ReadFile(dir.file("trace.out")));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[0].find("\"port\":\"99999999999999999999\""), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("\"tick\":1,"), std::string::npos) << out[0];
    EXPECT_NE(out[1].find("\"cut\":true"), std::string::npos);
    EXPECT_NE(out[1].find("\"text\":\"" + std::string(65536 - 6, 'x') + "\""), std::string::npos);
    EXPECT_LT(out[1].size(), 70000u);
    EXPECT_NE(out[2].find("\"text\":\"after\""), std::string::npos) << out[2];
}

// The example client reads the VIN while `vexilor trace --log` records: the
// request it sent and the segmented answer it received, on the host's clock,
// the answer's frames as far apart as the simulated bus had them.
TEST_F(TraceLogE2E, TraceLogRecordsTheFramesOfAnApplicationsSession)
{
    std::string resolved;
    if (!e2e::DebugChannelOnLoopback(dir, &resolved))
        GTEST_SKIP() << "the host name does not resolve to loopback only:\n" << resolved;

    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, {"--bus-trace", dir.file("bus")}, &error)) << error;
    pid_t pid = StartTrace({"--log", dir.file("session.log")});
    if (pid < 0) GTEST_SKIP() << "port 8609 stayed busy: " << e2e::ReadFile(dir.file("trace.err"));
    const double start = NowEpoch();
    e2e::RunResult client = e2e::Run({READ_VIN_PATH, "COM7"}, dir.env(), dir.file("read_vin"), kRunLimitMs);
    const double end = NowEpoch();
    EXPECT_EQ(client.status, 0) << client.out << client.err;
    EXPECT_TRUE(WaitFor(dir.file("trace.err"), "closed after"));
    kill(pid, SIGINT);
    EXPECT_EQ(e2e::WaitExit(pid, kRunLimitMs), 0) << e2e::ReadFile(dir.file("trace.err"));
    sim.Stop();

    const std::vector<LogLine> log = ReadLog(e2e::ReadFile(dir.file("session.log")));
    ASSERT_FALSE(log.empty()) << e2e::ReadFile(dir.file("trace.out")).substr(0, 4000);
    for (const LogLine& l : log) {
        EXPECT_EQ(l.bus, "hs");
        EXPECT_GE(l.time, start - 1) << l.frame;
        EXPECT_LE(l.time, end + 1) << l.frame;
    }
    const LogLine* request = Find(log, "7E0#0322F190");
    const LogLine* first = Find(log, "7E8#101462F190");
    const LogLine* last = Find(log, "7E8#22");
    ASSERT_TRUE(request && first && last) << e2e::ReadFile(dir.file("session.log"));
    EXPECT_LT(request->time, first->time + 0.001);
    EXPECT_LT(first->time, last->time);

    // The same frames in the simulator's own bus trace, on its clock.
    const std::vector<LogLine> bus = ReadLog(e2e::ReadFile(dir.file("bus")));
    const LogLine* bus_first = Find(bus, "7E8#101462F190");
    const LogLine* bus_last = Find(bus, "7E8#22");
    ASSERT_TRUE(bus_first && bus_last);
    EXPECT_NEAR(last->time - first->time, bus_last->time - bus_first->time, 0.001);
}

// monitor --log: the frames it prints, in the log on the host's clock (the
// interface's clock restarted at connect), as far apart as printed.
TEST_F(TraceLogE2E, MonitorLogHasTheFramesOnTheHostClock)
{
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, {"--background"}, &error)) << error;
    const double start = NowEpoch();
    e2e::RunResult run = e2e::Run({VEXILOR_CLI_PATH, "monitor", "--port", "COM7", "--count", "40", "--log",
                                   dir.file("monitor.log")},
                                  dir.env(), dir.file("monitor"), kRunLimitMs);
    const double end = NowEpoch();
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<LogLine> printed = ReadLog(run.out);
    const std::vector<LogLine> log = ReadLog(e2e::ReadFile(dir.file("monitor.log")));
    ASSERT_EQ(printed.size(), 40u);
    ASSERT_EQ(log.size(), printed.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].frame, printed[i].frame);
        EXPECT_GE(log[i].time, start - 0.1);
        EXPECT_LE(log[i].time, end + 0.1);
        if (i > 0) {
            EXPECT_NEAR(log[i].time - log[0].time, printed[i].time - printed[0].time, 2e-6);
        }
    }
    EXPECT_EQ(e2e::ReadFile(dir.file("monitor.log")).find("(0."), std::string::npos);

    e2e::RunResult bad = e2e::Run({VEXILOR_CLI_PATH, "monitor", "--port", "COM7", "--log", dir.file("no/such/dir")},
                                  dir.env(), dir.file("bad"), kRunLimitMs);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("cannot write"), std::string::npos) << bad.err;
}

}  // namespace
