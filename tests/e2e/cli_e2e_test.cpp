// The vexilor tool as a user runs it, against the built vexilor-sim on a
// pseudo-terminal linked as COM7, through the built 04.04 library: one table
// of command lines with the simulator's options, the exit status and what
// the output, the bus and the simulator's trace must show; then the runs a
// table cannot hold (Ctrl-C during monitor and during a periodic send, the
// debug-channel listener with an example client). Real time, loose bounds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_session.h"
#include "tests/e2e/sim_process.h"

namespace {

using e2e::RunResult;

constexpr unsigned kPort = 7;
constexpr int kRunLimitMs = 60000;   // a run that takes longer has hung
constexpr int kWaitStepMs = 20;
constexpr int kOutputWaitMs = 10000;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Interface time stamps of one identifier's frames in monitor's output.
std::vector<double> TimesOf(const std::string& out, const std::string& id)
{
    static const std::regex line(R"(\((\d+\.\d{6})\) hs ([0-9A-F]+)#[0-9A-F]*)");
    std::vector<double> times;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        if (std::regex_match(l, m, line) && m[2] == id) times.push_back(std::stod(m[1]));
    }
    return times;
}

double MedianGapMs(const std::vector<double>& times)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back((times[i] - times[i - 1]) * 1000);
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

class CliE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, {"\"SuppressPopups\": 1"}));
    }

    void StartSim(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--trace", dir.file("trace"), "--bus-trace", dir.file("bus")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, kPort, args, &error)) << error;
    }

    RunResult Vexilor(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {VEXILOR_CLI_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return e2e::Run(command, dir.env(), dir.file("vexilor"), kRunLimitMs);
    }

    // What the interface received, in the simulator's words ("CAN STOP DATA").
    std::vector<std::string> HostWhat()
    {
        std::vector<std::string> what;
        for (const e2e::TracedHostMessage& m : e2e::HostMessages(dir.file("trace"))) what.push_back(m.what);
        return what;
    }

    // Waits until the file holds `what`.
    bool WaitFor(const std::string& path, const std::string& what, int limit_ms = kOutputWaitMs)
    {
        for (int waited = 0; waited < limit_ms; waited += kWaitStepMs) {
            if (e2e::ReadFile(path).find(what) != std::string::npos) return true;
            e2e::SleepMs(kWaitStepMs);
        }
        return false;
    }

    e2e::TempFolder dir{"vexilor-cli-e2e"};
    e2e::SimProcess sim;
};

const std::string kVinAnswer = "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31\n";

struct Case {
    const char* name;
    std::vector<std::string> sim;                  // the simulator's options
    std::vector<std::vector<std::string>> before;  // runs that must succeed first
    std::vector<std::string> args;                 // the run under test
    int status;
    std::string out = {};                               // its stdout exactly, unless empty
    std::vector<std::string> out_has = {};              // and these in it
    std::string err_has = {};                           // a part of its one stderr line; "" none
    std::string bus_has = {};                           // on the simulated buses
    std::function<void(const RunResult&)> check = {};   // anything more
};

// Arguments that must be refused before the interface is opened: exit
// status 2, one line on stderr, and no message reached the interface.
const Case kCases[] = {
    {"info", {"--version", "53.60", "--adc", "1=1240"}, {}, {"info", "--port", "COM7"}, 0, "",
     {"\nfirmware             53.60\nlibrary              02.49\n"
      "API                  04.04\nboard revision       2\nbattery              12.40 V\n"
      "programming voltage  off (0.00 V)\n"},
     "", "", [](const RunResult& r) {
         // The COM port and the simulator's terminal behind it.
         EXPECT_TRUE(std::regex_search(r.out, std::regex("^interface            COM7 \\(/dev/pts/[0-9]+\\)\n"))) << r.out;
     }},
    {"info by discovery, JSON", {"--version", "53.61", "--adc", "1=1375", "--prog-voltage", "12000", "--revision", "7"}, {}, {"info", "--json"}, 0,
     "", {"\"firmware\":\"53.61\"", "\"battery_mv\":13750", "\"programming_voltage\":\"on\"", "\"api\":\"04.04\"", "\"board_revision\":7"}},
    {"monitor the background at its rates", {"--background"}, {}, {"monitor", "--port", "COM7", "--count", "80"}, 0,
     "", {}, "", "", [](const RunResult& r) {
         EXPECT_EQ(Lines(r.out).size(), 80u);
         EXPECT_NEAR(MedianGapMs(TimesOf(r.out, "0C9")), 10, 2);
         EXPECT_NEAR(MedianGapMs(TimesOf(r.out, "1E5")), 20, 2);
         EXPECT_GE(TimesOf(r.out, "3C1").size(), 2u);
         EXPECT_NEAR(MedianGapMs(TimesOf(r.out, "3C1")), 100, 5);
     }},
    {"monitor with a filter", {"--background"}, {}, {"monitor", "--port", "COM7", "--filter", "1E5", "--count", "3"}, 0,
     "", {}, "", "", [](const RunResult& r) {
         EXPECT_EQ(TimesOf(r.out, "1E5").size(), 3u) << r.out;
     }},
    {"monitor 29-bit on the single-wire bus", {"--background"}, {},
     {"monitor", "--port", "COM7", "--bus", "sw", "--29bit", "--count", "1"}, 0, "", {") sw 10242040#"}},
    {"send 11-bit and 29-bit frames", {}, {}, {"send", "--port", "COM7", "123#DEADBEEF", "18DAF110#01.02", "7DF#"}, 0,
     "", {}, "", "hs 123#DEADBEEF", [](const RunResult&) {}},
    {"send on the medium-speed bus", {}, {}, {"send", "--port", "COM7", "--bus", "ms", "2F1#0102030405060708"}, 0,
     "", {}, "", "ms 2F1#0102030405060708"},
    {"uds VIN", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "22", "F1", "90"}, 0, kVinAnswer},
    {"uds VIN, 29-bit", {}, {}, {"uds", "--port", "COM7", "--tx", "18DA10F1", "--rx", "18DAF110", "22F190"}, 0, kVinAnswer},
    {"uds VIN, extended addresses", {}, {},
     {"uds", "--port", "COM7", "--tx", "6F1", "--rx", "640", "--ext-addr", "40,F1", "22F190"}, 0, kVinAnswer},
    {"uds 4095-byte answer", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "22", "DF", "FC"}, 0,
     "", {"62 DF FC 00 01 02 03"}, "", "", [](const RunResult& r) {
         EXPECT_EQ(Count(r.out, " ") + 1, 4095u);
         EXPECT_EQ(r.out.substr(r.out.size() - 9), "F9 FA FB\n");
     }},
    {"uds waits through response pending", {}, {{"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "10", "02"},
                                               {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "27", "01"},
                                               {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "27", "02", "4B", "78", "69", "1E"}},
     {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "31", "01", "FF", "00"}, 0, "71 01 FF 00 00\n"},
    {"uds negative answer", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "22", "12", "34"}, 5,
     "7F 22 31 requestOutOfRange\n"},
    {"uds negative answer, JSON", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--json", "27", "01"}, 5,
     "", {"\"answer\":\"7F 27 7F\"", "\"code_name\":\"serviceNotSupportedInActiveSession\"", "\"negative\":true"}},
    {"uds repeated, with times", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--repeat", "5", "3E00"}, 0,
     "", {"7E 00\n7E 00\n7E 00\n7E 00\n7E 00\n5 exchanges: min "}},
    {"uds without an answer", {"--fault", "no-answer"}, {},
     {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--timeout", "300", "3E00"}, 4, "", {}, "no answer from 7E8"},
    {"kline five-baud", {}, {}, {"kline", "--port", "COM7", "--init", "5baud", "68", "6A", "F1", "01", "00"}, 0,
     "key bytes 08 08\n48 6B 10 41 00 BE 1F A8 13\n"},
    {"kline fast, JSON", {}, {}, {"kline", "--port", "COM7", "--init", "fast", "--json", "C2 33 F1 01 0C"}, 0,
     "", {"\"key_bytes\":\"EF 8F\"", "\"answer\":\"84 F1 10 41 0C 0B B8\""}},
    {"no interface on the port", {}, {}, {"info", "--port", "COM9"}, 3, "", {}, "ERR_DEVICE_NOT_CONNECTED"},

    {"bad: identifier not hex", {}, {}, {"send", "--port", "COM7", "12G#00"}, 2, "", {}, "'12G' is not"},
    {"bad: frame over 8 bytes", {}, {}, {"send", "--port", "COM7", "123#010203040506070809"}, 2, "", {}, "at most 8"},
    {"bad: no such bus", {}, {}, {"monitor", "--port", "COM7", "--bus", "xs"}, 2, "", {}, "no bus 'xs'"},
    {"bad: rate the bus refuses", {}, {}, {"monitor", "--port", "COM7", "--bus", "sw", "--rate", "500000"}, 2, "", {},
     "cannot run at 500000"},
    {"bad: rate zero", {}, {}, {"send", "--port", "COM7", "--rate", "0", "123#00"}, 2, "", {}, "cannot run at"},
    {"bad: uds bytes not hex", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "22", "F1G"}, 2, "", {},
     "not hexadecimal"},
    {"bad: uds identifiers of two widths", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "18DAF110", "3E"}, 2,
     "", {}, "one width"},
    {"bad: uds without --rx", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "3E"}, 2, "", {}, "--rx"},
    {"bad: periodic interval", {}, {}, {"send", "--port", "COM7", "--every", "2", "123#00"}, 2, "", {}, "--every"},
    {"bad: kline init", {}, {}, {"kline", "--port", "COM7", "--init", "slow", "01"}, 2, "", {}, "neither 5baud nor fast"},
    {"bad: port name", {}, {}, {"info", "--port", "tty7"}, 2, "", {}, "not a port COMn"},
    {"bad: filter", {}, {}, {"monitor", "--port", "COM7", "--filter", "7E8/FFFFFFFF"}, 2, "", {}, "filter '7E8/FFFFFFFF'"},
    // Values that passed: a time-out of 49.7 days or one that overflowed and
    // timed out at once, counts the library's 32 bits cannot hold, a
    // duration that is no number, a K-line request cut to what a message
    // holds, an identifier of four digits taken as 29-bit.
    {"bad: uds time-out beyond an hour", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--timeout", "4294967296", "3E00"}, 2,
     "", {}, "--timeout"},
    {"bad: uds time-out that overflows", {}, {},
     {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--timeout", "100000000000000000000000000", "3E00"}, 2, "", {}, "--timeout"},
    {"bad: kline time-out beyond an hour", {}, {}, {"kline", "--port", "COM7", "--init", "fast", "--timeout", "3600001", "01"}, 2,
     "", {}, "--timeout"},
    {"bad: uds repeat of 2^32", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--repeat", "4294967296", "3E00"}, 2,
     "", {}, "--repeat"},
    {"bad: monitor count of 2^32", {}, {}, {"monitor", "--port", "COM7", "--count", "4294967296"}, 2, "", {}, "--count"},
    {"bad: monitor seconds nan", {}, {}, {"monitor", "--port", "COM7", "--seconds", "nan"}, 2, "", {}, "--seconds"},
    {"bad: monitor seconds inf", {}, {}, {"monitor", "--port", "COM7", "--seconds", "inf"}, 2, "", {}, "--seconds"},
    {"bad: kline request longer than a message", {}, {}, {"kline", "--port", "COM7", "--init", "fast", std::string(2 * 4129, 'A')}, 2,
     "", {}, "4129 bytes, a K-line message carries at most 4128"},
    {"bad: identifier of four digits", {}, {}, {"send", "--port", "COM7", "1234#00"}, 2, "", {}, "'1234' is not"},
    {"bad: uds identifier of five digits", {}, {}, {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "12345", "3E"}, 2, "", {},
     "--rx '12345' is not"},
};

TEST_F(CliE2E, CommandLines)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        StartSim(c.sim);
        for (const std::vector<std::string>& args : c.before) {
            RunResult r = Vexilor(args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        RunResult r = Vexilor(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << r.err;
        }
        for (const std::string& part : c.out_has) {
            EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
        }
        if (c.err_has.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
            EXPECT_EQ(Count(r.err, "\n"), 1u) << r.err;
        }
        if (c.check) c.check(r);
        sim.Stop();
        if (!c.bus_has.empty()) {
            EXPECT_NE(e2e::ReadFile(dir.file("bus")).find(c.bus_has), std::string::npos);
        }
        if (c.status == 2) {
            EXPECT_TRUE(HostWhat().empty()) << "the interface was opened";
        }
        // Whatever the command did, it left no channel connected: every
        // channel started was stopped again.
        std::map<std::string, int> started;
        for (const std::string& what : HostWhat()) {
            std::smatch m;
            static const std::regex change("(\\w+) (START|STOP) DATA.*");
            if (std::regex_match(what, m, change)) started[m[1]] += m[2] == "START" ? 1 : -1;
        }
        for (auto& [device, n] : started) EXPECT_LE(n, 0) << device << " left started";
        if (HasFailure()) {
            std::cerr << "simulator trace:\n" << e2e::ReadFile(dir.file("trace")).substr(0, 4000);
            return;
        }
    }
}

// Ctrl-C ends monitor cleanly: exit status 0, the channel stopped in the
// interface and the device closed, whatever was under way.
TEST_F(CliE2E, CtrlCDuringMonitorLeavesNoChannelConnected)
{
    StartSim({"--background"});
    pid_t pid = e2e::Spawn({VEXILOR_CLI_PATH, "monitor", "--port", "COM7"}, dir.env(), dir.file("monitor.out"),
                           dir.file("monitor.err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(dir.file("monitor.out"), ") hs 3C1#")) << e2e::ReadFile(dir.file("monitor.err"));
    kill(pid, SIGINT);
    EXPECT_EQ(e2e::WaitExit(pid, kRunLimitMs), 0) << e2e::ReadFile(dir.file("monitor.err"));
    EXPECT_EQ(e2e::ReadFile(dir.file("monitor.err")), "");
    sim.Stop();
    std::vector<std::string> what = HostWhat();
    ASSERT_FALSE(what.empty());
    auto start = std::find_if(what.begin(), what.end(), [](const std::string& w) { return w == "CAN START DATA"; });
    auto stop = std::find_if(what.begin(), what.end(), [](const std::string& w) { return w == "CAN STOP DATA"; });
    ASSERT_NE(start, what.end());
    ASSERT_NE(stop, what.end()) << "the channel was not stopped";
    EXPECT_LT(start, stop);
}

// Ctrl-C or SIGTERM while uds or kline waited for an answer was seen only
// when the wait was over (one read with all the time left: 14 s after a
// signal one second into --timeout 15000). The command ends at once: the
// wait given up (status 4), the channel stopped, the device closed.
TEST_F(CliE2E, SignalWhileWaitingForTheAnswerWaitedForTheTimeout)
{
    struct SignalCase {
        const char* name;
        std::vector<std::string> sim;
        std::vector<std::string> args;
        std::string request_on_bus;   // in the bus trace once the wait has begun
        int signal;
    };
    const std::vector<std::string> uds = {"uds", "--port", "COM7", "--tx", "7E0", "--rx", "7E8", "--timeout", "15000", "3E00"};
    // The StartCommunication is the ECU's first request, ours its second.
    const std::vector<std::string> kline = {"kline", "--port", "COM7", "--init", "fast", "--timeout", "15000", "C2 33 F1 01 0C"};
    const SignalCase cases[] = {
        {"uds, SIGINT", {"--fault", "no-answer"}, uds, "hs 7E0#023E00", SIGINT},
        {"uds, SIGTERM", {"--fault", "no-answer"}, uds, "hs 7E0#023E00", SIGTERM},
        {"kline, SIGINT", {"--fault", "no-answer@2"}, kline, "kline DATA#C233F1010C", SIGINT},
        {"kline, SIGTERM", {"--fault", "no-answer@2"}, kline, "kline DATA#C233F1010C", SIGTERM},
    };
    // Generous for a loaded machine; the command's own bound is 100 ms.
    constexpr double kEndsWithinSeconds = 1.5;
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.sim);
        std::vector<std::string> args = {VEXILOR_CLI_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = e2e::Spawn(args, dir.env(), dir.file("cli.out"), dir.file("cli.err"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(dir.file("bus"), c.request_on_bus)) << e2e::ReadFile(dir.file("cli.err"));
        e2e::SleepMs(300);
        auto signalled = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        const int status = e2e::WaitExit(pid, kRunLimitMs);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_EQ(status, 4) << e2e::ReadFile(dir.file("cli.err"));
        EXPECT_LT(seconds, kEndsWithinSeconds);
        EXPECT_NE(e2e::ReadFile(dir.file("cli.err")).find("interrupted while waiting for the answer"), std::string::npos)
            << e2e::ReadFile(dir.file("cli.err"));
        sim.Stop();
        std::map<std::string, int> started;
        size_t changes = 0;
        for (const std::string& what : HostWhat()) {
            std::smatch m;
            static const std::regex change("(\\w+) (START|STOP) DATA.*");
            if (std::regex_match(what, m, change)) {
                started[m[1]] += m[2] == "START" ? 1 : -1;
                ++changes;
            }
        }
        EXPECT_GE(changes, 2u);
        for (auto& [device, n] : started) EXPECT_LE(n, 0) << device << " left started";
        if (HasFailure()) {
            std::cerr << "simulator trace:\n" << e2e::ReadFile(dir.file("trace")).substr(0, 4000);
            return;
        }
    }
}

// A periodic send runs until Ctrl-C and stops with it: the frames come at
// their interval while it runs and no more once it has ended.
TEST_F(CliE2E, PeriodicSendStopsAtCtrlC)
{
    StartSim({});
    pid_t pid = e2e::Spawn({VEXILOR_CLI_PATH, "send", "--port", "COM7", "--every", "20", "321#AA55"}, dir.env(),
                           dir.file("send.out"), dir.file("send.err"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(dir.file("send.err"), "until Ctrl-C"));
    e2e::SleepMs(500);
    kill(pid, SIGINT);
    EXPECT_EQ(e2e::WaitExit(pid, kRunLimitMs), 0) << e2e::ReadFile(dir.file("send.err"));
    size_t sent = Count(e2e::ReadFile(dir.file("bus")), "hs 321#AA55");
    e2e::SleepMs(200);
    sim.Stop();
    size_t after = Count(e2e::ReadFile(dir.file("bus")), "hs 321#AA55");
    EXPECT_GE(sent, 15u);   // 500 ms at 20 ms, with room for a busy machine
    // The bus traces a frame when it ends: one already on the wire when the
    // channel stopped may end after the program did. Another ten would
    // follow in these 200 ms had the periodic message gone on.
    EXPECT_LE(after, sent + 1) << "frames went on after the end";
}

// The debug-channel listener with the example client run with Debug set:
// each of the client's calls arrives as a line with its arrival time and the
// client's name and process ID. --enable and --disable change Debug in the
// registration.
TEST_F(CliE2E, TraceShowsTheLinesOfAClientSession)
{
    bool loopback_only = true;
    std::string host_addresses;
    RunResult probe = e2e::Run({"/usr/bin/getent", "ahostsv4", e2e::TrimLine(e2e::ReadFile("/proc/sys/kernel/hostname"))},
                               {}, dir.file("getent"), kRunLimitMs);
    for (const std::string& line : Lines(probe.out)) {
        loopback_only = loopback_only && line.rfind("127.", 0) == 0;
        host_addresses += line + "\n";
    }
    if (probe.status != 0 || !loopback_only)
        GTEST_SKIP() << "the host name does not resolve to loopback only; these tests send to loopback only:\n"
                     << host_addresses;

    RunResult on = Vexilor({"trace", "--enable"});
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out.rfind("Debug set in " + dir.passthru() + "/vexilor.json\n", 0), 0u) << on.out;
    EXPECT_NE(e2e::ReadFile(dir.passthru() + "/vexilor.json").find("\"Debug\": 1"), std::string::npos);

    StartSim({});
    // Port 8609 may be held a moment by another listener on this machine.
    pid_t pid = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
        pid = e2e::Spawn({VEXILOR_CLI_PATH, "trace"}, dir.env(), dir.file("trace.out"), dir.file("trace.err"));
        ASSERT_GT(pid, 0);
        if (WaitFor(dir.file("trace.err"), "listening on 127.0.0.1:8609", 2000)) break;
        e2e::WaitExit(pid, kRunLimitMs);
        pid = -1;
        e2e::SleepMs(200);
    }
    ASSERT_GT(pid, 0) << e2e::ReadFile(dir.file("trace.err"));
    RunResult client = e2e::Run({READ_VIN_PATH, "COM7"}, dir.env(), dir.file("read_vin"), kRunLimitMs);
    EXPECT_EQ(client.status, 0) << client.out << client.err;
    EXPECT_TRUE(WaitFor(dir.file("trace.err"), "closed after"));
    kill(pid, SIGINT);
    EXPECT_EQ(e2e::WaitExit(pid, kRunLimitMs), 0);

    const std::string out = e2e::ReadFile(dir.file("trace.out"));
    // Under the memory checker (tests/e2e/valgrind.sh) the process that
    // sends is the checker running read_vin, with a name of its own.
    const char* wrapper = getenv("VEXILOR_E2E_WRAPPER");
    const std::string sender = wrapper && *wrapper ? "\\S+" : "read_vin";
    const std::regex line("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} " + sender + "\\[(\\d+)\\] ([ACDEMR]) (\\d+) (\\d+) (.*)");
    std::vector<std::string> calls;
    for (const std::string& l : Lines(out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        if (m[2] == "A") calls.push_back(m[5].str().substr(0, m[5].str().find('(')));
    }
    for (const char* call : {"PassThruReadVersion", "PassThruConnect", "PassThruStartMsgFilter", "PassThruWriteMsgs",
                             "PassThruReadMsgs", "PassThruIoctl", "PassThruDisconnect"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call << " not traced:\n" << out;
    EXPECT_TRUE(std::regex_search(e2e::ReadFile(dir.file("trace.err")), std::regex(sender + "\\[\\d+\\] connected")));

    RunResult off = Vexilor({"trace", "--disable"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "Debug removed from " + dir.passthru() + "/vexilor.json\n");
    EXPECT_EQ(e2e::ReadFile(dir.passthru() + "/vexilor.json").find("Debug"), std::string::npos);
}

// register writes the registration of the library the tool runs with,
// keeping the settings of an existing one.
TEST_F(CliE2E, RegisterWritesTheLoadedLibraryAndKeepsSettings)
{
    RunResult printed = Vexilor({"register", "--print"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("\"SuppressPopups\": 1"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("\"ISO14230\": true"), std::string::npos) << printed.out;

    std::string fresh = dir.file("fresh");
    RunResult wrote = e2e::Run({VEXILOR_CLI_PATH, "register"}, {"VEXILOR_PASSTHRU_DIR=" + fresh}, dir.file("reg"),
                               kRunLimitMs);
    EXPECT_EQ(wrote.status, 0) << wrote.err;
    std::string text = e2e::ReadFile(fresh + "/vexilor.json");
    EXPECT_NE(text.find("\"NAME\": \"Vexilor\""), std::string::npos) << text;
    char library[4096];
    ASSERT_NE(realpath(VEXILOR0404_PATH, library), nullptr);
    EXPECT_NE(text.find("\"FUNCTION_LIB\": \"" + std::string(library) + "\""), std::string::npos) << text;
    EXPECT_EQ(wrote.out.rfind("wrote " + fresh + "/vexilor.json", 0), 0u) << wrote.out;
}

}  // namespace
