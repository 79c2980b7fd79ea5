// A recorded vehicle end to end: a session of the tool with the default
// simulated vehicle (the VIN, the 4095-byte identifier, a refused request)
// recorded as a candump log, by one vexilor-sim's bus trace and by the tool's
// own recorders (`vexilor trace --log` from the library's debug lines while
// the session runs, `vexilor monitor --log` for the background); a second
// vexilor-sim replaying that log answers the same requests byte for byte,
// refuses one it never saw with 7F 22 11, and plays the background frames
// at their recorded offsets. Malformed logs stop it with the line named.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/library_session.h"
#include "tests/e2e/sim_process.h"

namespace {

constexpr int kRunLimitMs = 60000;
constexpr int kWaitStepMs = 20;
constexpr int kPlayWaitMs = 20000;
constexpr double kOffsetToleranceS = 0.001;

// The VIN, the 4095-byte identifier, a refused request.
const std::vector<std::vector<std::string>> kSession = {{"22", "F1", "90"}, {"22", "DF", "FC"}, {"22", "12", "34"}};

struct Traced {
    double t;
    std::string bus, id, data;
};

std::vector<Traced> Trace(const std::string& path)
{
    static const std::regex line(R"(\((\d+\.\d{6})\) (\w+) ([0-9A-F]+)#([0-9A-F]*))");
    std::vector<Traced> out;
    std::istringstream in(e2e::ReadFile(path));
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out.push_back(Traced{std::stod(m[1]), m[2], m[3], m[4]});
    }
    return out;
}

bool IsDiagnostic(const Traced& f) { return f.id == "7E0" || f.id == "7E8"; }

size_t Count(const std::vector<Traced>& frames, const std::string& id)
{
    size_t n = 0;
    for (const Traced& f : frames) n += f.id == id;
    return n;
}

// The replaying simulator's bus trace once everything recorded has played:
// the last frame's offset is past (a frame may end a little before it).
std::vector<Traced> Played(const std::string& trace, const std::vector<Traced>& recorded)
{
    const double span = recorded.back().t - recorded.front().t;
    for (int waited = 0; waited < kPlayWaitMs; waited += kWaitStepMs) {
        const std::vector<Traced> now = Trace(trace);
        if (!now.empty() && now.back().t >= span - kOffsetToleranceS) break;
        e2e::SleepMs(kWaitStepMs);
    }
    return Trace(trace);
}

// The background of a recording (its frames but the diagnostic ones) played
// again: the same frames, each within a millisecond of its recorded offset.
void ExpectBackgroundAtItsOffsets(const std::vector<Traced>& rec, const std::vector<Traced>& rep, size_t least)
{
    std::map<std::string, std::vector<Traced>> want, got;
    for (const Traced& f : rec)
        if (!IsDiagnostic(f)) want[f.bus + " " + f.id].push_back(f);
    for (const Traced& f : rep)
        if (!IsDiagnostic(f)) got[f.bus + " " + f.id].push_back(f);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GE(want.size(), least);
    for (const auto& [key, frames] : want) {
        const std::vector<Traced>& g = got[key];
        ASSERT_EQ(g.size(), frames.size()) << key;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(g[i].data, frames[i].data) << key << " #" << i;
            EXPECT_NEAR(g[i].t, frames[i].t - rec.front().t, kOffsetToleranceS) << key << " #" << i;
        }
    }
}

class ReplayE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok()) << dir.error();
        ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, {"\"SuppressPopups\": 1"}));
    }

    e2e::RunResult Uds(unsigned port, const std::vector<std::string>& bytes)
    {
        std::vector<std::string> command = {VEXILOR_CLI_PATH, "uds", "--port", "COM" + std::to_string(port),
                                            "--tx", "7E0", "--rx", "7E8"};
        command.insert(command.end(), bytes.begin(), bytes.end());
        return e2e::Run(command, dir.env(), dir.file("vexilor"), kRunLimitMs);
    }

    std::vector<e2e::RunResult> Session(unsigned port)
    {
        std::vector<e2e::RunResult> results;
        for (const auto& r : kSession) results.push_back(Uds(port, r));
        return results;
    }

    // The default vehicle's answers to the session.
    static void ExpectDefaultAnswers(const std::vector<e2e::RunResult>& first)
    {
        ASSERT_EQ(first.size(), 3u);
        ASSERT_EQ(first[0].status, 0) << first[0].err;
        EXPECT_EQ(first[0].out, "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31\n");
        ASSERT_EQ(first[1].status, 0) << first[1].err;
        EXPECT_EQ(first[1].out.size(), 4095u * 3);
        EXPECT_EQ(first[2].status, 5);
        EXPECT_EQ(first[2].out, "7F 22 31 requestOutOfRange\n");
    }

    // The session again on the replaying simulator: the same answers, the
    // same exit status; and an unrecorded request refused as unsupported.
    void ExpectSameAnswers(unsigned port, const std::vector<e2e::RunResult>& first)
    {
        for (size_t i = 0; i < kSession.size(); ++i) {
            const e2e::RunResult again = Uds(port, kSession[i]);
            EXPECT_EQ(again.status, first[i].status) << i << again.err;
            EXPECT_EQ(again.out, first[i].out) << i;
        }
        const e2e::RunResult unknown = Uds(port, {"22", "F1", "86"});
        EXPECT_EQ(unknown.status, 5) << unknown.err;
        EXPECT_EQ(unknown.out, "7F 22 11 serviceNotSupported\n");
    }

    e2e::TempFolder dir{"vexilor-replay-e2e"};
};

TEST_F(ReplayE2E, RecordedSessionAnswersAlikeAndPlaysTheBackgroundAtItsOffsets)
{
    const std::string recorded = dir.file("recorded.log"), replayed = dir.file("replayed.log");
    std::vector<e2e::RunResult> first;
    {
        e2e::SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7, {"--background", "--bus-trace", recorded}, &error)) << error;
        first = Session(7);
        EXPECT_EQ(sim.Stop(), 0);
    }
    ExpectDefaultAnswers(first);
    if (HasFatalFailure()) return;

    const std::vector<Traced> rec = Trace(recorded);
    ASSERT_FALSE(rec.empty());
    e2e::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 8, {"--replay", recorded, "--bus-trace", replayed}, &error)) << error;
    ExpectSameAnswers(8, first);
    const std::vector<Traced> rep = Played(replayed, rec);
    EXPECT_EQ(sim.Stop(), 0);

    // 0C9, 1E5, 3C1 on hs, 2F1 on ms, 10242040 on sw; nothing of the recorded
    // exchanges replayed on its own (every 7E8 frame in the replay answers one
    // of this session's requests).
    ExpectBackgroundAtItsOffsets(rec, rep, 5);
    EXPECT_EQ(Count(rep, "7E8"), Count(rec, "7E8") + 1);   // and the 7F 22 11
}

// The same session recorded as an application's user records it: by the
// listener of the library's debug channel (`Debug` in the registration),
// from the frames the library sends and receives. That log has no flow
// control of the tester's (the interface sends it by itself); the frames
// keep the times the library saw even when the listener takes their lines
// late. The replay answers alike.
TEST_F(ReplayE2E, TraceLogOfTheSessionAnswersAlike)
{
    std::string resolved;
    if (!e2e::DebugChannelOnLoopback(dir, &resolved))
        GTEST_SKIP() << "the host name does not resolve to loopback only:\n" << resolved;
    ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, {"\"SuppressPopups\": 1", "\"Debug\": 1"}));
    const std::string recorded = dir.file("session.log"), replayed = dir.file("replayed.log");
    const std::string trace_err = dir.file("trace.err");
    std::vector<e2e::RunResult> first;
    {
        e2e::SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7, {}, &error)) << error;
        const pid_t trace = e2e::StartDebugListener(VEXILOR_CLI_PATH, dir, {"--log", recorded},
                                                    dir.file("trace.out"), trace_err);
        if (trace < 0) GTEST_SKIP() << "port 8609 stayed busy: " << e2e::ReadFile(trace_err);
        // The listener held up for the whole session, as on a loaded
        // machine: it takes the lines of all three processes at once.
        kill(trace, SIGSTOP);
        first = Session(7);
        kill(trace, SIGCONT);
        // Every session's lines taken before the listener stops.
        for (int waited = 0; waited < kPlayWaitMs; waited += kWaitStepMs) {
            const std::string err = e2e::ReadFile(trace_err);
            size_t closed = 0;
            for (size_t at = err.find("closed after"); at != std::string::npos; at = err.find("closed after", at + 1))
                ++closed;
            if (closed >= kSession.size()) break;
            e2e::SleepMs(kWaitStepMs);
        }
        kill(trace, SIGINT);
        EXPECT_EQ(e2e::WaitExit(trace, kRunLimitMs), 0) << e2e::ReadFile(trace_err);
        EXPECT_EQ(sim.Stop(), 0);
    }
    ExpectDefaultAnswers(first);
    if (HasFatalFailure()) return;

    const std::vector<Traced> rec = Trace(recorded);
    ASSERT_FALSE(rec.empty()) << e2e::ReadFile(trace_err);
    for (const Traced& f : rec) EXPECT_TRUE(f.bus == "hs" && IsDiagnostic(f)) << f.bus << " " << f.id;
    ASSERT_EQ(Count(rec, "7E0"), kSession.size());

    ASSERT_TRUE(e2e::WriteRegistration(dir, VEXILOR0404_PATH, {"\"SuppressPopups\": 1"}));
    e2e::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 8, {"--replay", recorded, "--bus-trace", replayed}, &error)) << error;
    ExpectSameAnswers(8, first);
    EXPECT_EQ(sim.Stop(), 0);
    // Only the answers: nothing of the recording played on its own.
    const std::vector<Traced> rep = Trace(replayed);
    for (const Traced& f : rep) EXPECT_TRUE(IsDiagnostic(f)) << f.bus << " " << f.id;
    EXPECT_EQ(Count(rep, "7E8"), Count(rec, "7E8") + 1);
}

// The background recorded by what the tool hears on the bus (`vexilor
// monitor --log`, the interface's time stamps on the host's clock) and played
// again: each frame within a millisecond of its recorded offset.
TEST_F(ReplayE2E, MonitorLogOfTheBackgroundPlaysAtItsOffsets)
{
    const std::string recorded = dir.file("monitor.log"), replayed = dir.file("replayed.log");
    {
        e2e::SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7, {"--background"}, &error)) << error;
        const e2e::RunResult monitor = e2e::Run(
            {VEXILOR_CLI_PATH, "monitor", "--port", "COM7", "--seconds", "1", "--log", recorded}, dir.env(),
            dir.file("monitor"), kRunLimitMs);
        ASSERT_EQ(monitor.status, 0) << monitor.err;
        EXPECT_EQ(sim.Stop(), 0);
    }
    const std::vector<Traced> rec = Trace(recorded);
    ASSERT_GE(rec.size(), 50u) << e2e::ReadFile(recorded);   // 0C9 every 10 ms alone

    e2e::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 8, {"--replay", recorded, "--bus-trace", replayed}, &error)) << error;
    const std::vector<Traced> rep = Played(replayed, rec);
    EXPECT_EQ(sim.Stop(), 0);
    ExpectBackgroundAtItsOffsets(rec, rep, 3);   // 0C9, 1E5, 3C1 on hs
}

TEST_F(ReplayE2E, MalformedLogsAreRefusedWithTheirLine)
{
    struct Case {
        const char* name;
        const char* text;
        const char* option;   // after the file
        const char* error;    // after "vexilor-sim: FILE"
    };
    const Case cases[] = {
        {"remote.log", "(0.1) hs 0C9#00\n(0.2) hs 7E0#R\n", "", ":2: remote frames are not supported"},
        {"fd.log", "(0.1) hs 0C9#00\n\n(0.2) hs 7E0##0112233\n", "", ":3: CAN FD frames are not supported"},
        {"bad.asc", "date x\nbase hex timestamps absolute\n 0.1 1 7E0 Rx d 8 01 02\n", ",bus=hs",
         ":3: fewer data bytes than the DLC says"},
        {"can0.log", "(0.1) can0 0C9#00\n", "", ":1: interface can0 is not hs, ms or sw (name the bus: FILE,bus=hs)"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        std::ofstream(path) << c.text;
        const e2e::RunResult r =
            e2e::Run({VEXILOR_SIM_PATH, "--replay", path + c.option}, dir.env(), dir.file("sim"), kRunLimitMs);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;   // no terminal was served
        EXPECT_EQ(r.err, "vexilor-sim: " + path + c.error + "\n") << c.name;
    }
}

}  // namespace
