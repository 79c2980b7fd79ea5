// A recorded vehicle end to end: a session of the tool with the default
// simulated vehicle (the VIN, the 4095-byte identifier, a refused request)
// recorded by one vexilor-sim's bus trace, a candump log; a second
// vexilor-sim replaying that log answers the same requests byte for byte,
// refuses one it never saw with 7F 22 11, and plays the background frames
// at their recorded offsets. Malformed logs stop it with the line named.
#include <gtest/gtest.h>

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

    e2e::TempFolder dir{"vexilor-replay-e2e"};
};

TEST_F(ReplayE2E, RecordedSessionAnswersAlikeAndPlaysTheBackgroundAtItsOffsets)
{
    const std::vector<std::vector<std::string>> session = {{"22", "F1", "90"}, {"22", "DF", "FC"}, {"22", "12", "34"}};
    const std::string recorded = dir.file("recorded.log"), replayed = dir.file("replayed.log");
    std::vector<e2e::RunResult> first;
    {
        e2e::SimProcess sim;
        std::string error;
        ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 7, {"--background", "--bus-trace", recorded}, &error)) << error;
        for (const auto& r : session) first.push_back(Uds(7, r));
        EXPECT_EQ(sim.Stop(), 0);
    }
    ASSERT_EQ(first[0].status, 0) << first[0].err;
    EXPECT_EQ(first[0].out, "62 F1 90 56 58 4C 53 49 4D 30 30 30 30 30 30 30 30 30 30 31\n");
    ASSERT_EQ(first[1].status, 0) << first[1].err;
    EXPECT_EQ(first[1].out.size(), 4095u * 3);
    EXPECT_EQ(first[2].status, 5);
    EXPECT_EQ(first[2].out, "7F 22 31 requestOutOfRange\n");

    const std::vector<Traced> rec = Trace(recorded);
    ASSERT_FALSE(rec.empty());
    e2e::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(VEXILOR_SIM_PATH, dir, 8, {"--replay", recorded, "--bus-trace", replayed}, &error)) << error;
    for (size_t i = 0; i < session.size(); ++i) {
        const e2e::RunResult again = Uds(8, session[i]);
        EXPECT_EQ(again.status, first[i].status) << i << again.err;
        EXPECT_EQ(again.out, first[i].out) << i;
    }
    const e2e::RunResult unknown = Uds(8, {"22", "F1", "86"});
    EXPECT_EQ(unknown.status, 5) << unknown.err;
    EXPECT_EQ(unknown.out, "7F 22 11 serviceNotSupported\n");

    // Everything recorded has played once the last frame's offset is past.
    const double span = rec.back().t - rec.front().t;
    for (int waited = 0; waited < kPlayWaitMs; waited += kWaitStepMs) {
        const std::vector<Traced> now = Trace(replayed);
        if (!now.empty() && now.back().t >= span) break;
        e2e::SleepMs(kWaitStepMs);
    }
    EXPECT_EQ(sim.Stop(), 0);

    // The background: the same frames, each within a millisecond of its
    // recorded offset; nothing of the recorded exchanges replayed on its own
    // (every 7E8 frame in the replay answers one of this session's requests).
    std::map<std::string, std::vector<Traced>> want, got;
    for (const Traced& f : rec)
        if (!IsDiagnostic(f)) want[f.bus + " " + f.id].push_back(f);
    const std::vector<Traced> rep = Trace(replayed);
    size_t answers = 0;
    for (const Traced& f : rep) {
        if (IsDiagnostic(f)) {
            answers += f.id == "7E8";
            continue;
        }
        got[f.bus + " " + f.id].push_back(f);
    }
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GE(want.size(), 5u);   // 0C9, 1E5, 3C1 on hs, 2F1 on ms, 10242040 on sw
    for (const auto& [key, frames] : want) {
        const std::vector<Traced>& g = got[key];
        ASSERT_EQ(g.size(), frames.size()) << key;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(g[i].data, frames[i].data) << key << " #" << i;
            EXPECT_NEAR(g[i].t, frames[i].t - rec.front().t, kOffsetToleranceS) << key << " #" << i;
        }
    }
    size_t recorded_answers = 0;
    for (const Traced& f : rec) recorded_answers += f.id == "7E8";
    EXPECT_EQ(answers, recorded_answers + 1);   // and the 7F 22 11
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
