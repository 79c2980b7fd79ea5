// A recorded vehicle in-process, on the virtual timeline: a tester holds a
// session with the built-in vehicle (engine, gateway with 29-bit
// identifiers, body with extended addressing, background on) while its bus
// is logged in candump form; the log read back gives recorded ECUs and a
// replayed track; a second vehicle made of it answers the same session with
// the same frames at the same delays, plays the background at its offsets,
// and refuses what was never recorded. Then the recorded ECU alone:
// repeated requests, unanswered ones, silence, functional requests.
#include "sim/recording.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "sim/vehicle.h"
#include "sim/vehicle_file.h"
#include "tests/sim/bus_fixture.h"

using busfix::frame;
using wire::hex;
using wire::to_hex;

namespace {

// A tester on the high-speed bus: sends its requests one at a time and
// answers each first frame of an ECU with the flow control of that ECU's
// request identifier.
class Tester : public sim::CanNode {
public:
    explicit Tester(sim::CanBus& bus) : bus_(bus) { bus_.attach(this); }
    void send(const sim::CanFrame& f)
    {
        queue_.push_back(f);
        if (queue_.size() == 1) bus_.submit(this, queue_.front());
    }
    void frame_received(const sim::CanFrame& f, uint64_t) override
    {
        auto it = flow_.find(f.id);
        if (it == flow_.end()) return;
        const size_t pci = it->second.pci;
        if (f.len > pci && (f.data[pci] & 0xF0) == 0x10) send(it->second.fc);
    }
    void frame_sent(const sim::CanFrame&, uint64_t) override
    {
        queue_.pop_front();
        if (!queue_.empty()) bus_.submit(this, queue_.front());
    }
    struct Flow {
        sim::CanFrame fc;
        size_t pci;
    };
    std::map<uint32_t, Flow> flow_ = {
        {0x7E8, {frame(0x7E0, "30 00 00 00 00 00 00 00"), 0}},
        {0x18DAF110, {frame(0x18DA10F1, "30 00 00 00 00 00 00 00", true), 0}},
        {0x640, {frame(0x6F1, "40 30 00 00 00 00 00 00"), 1}},
    };

private:
    sim::CanBus& bus_;
    std::deque<sim::CanFrame> queue_;
};

struct Request {
    uint32_t at_ms;
    sim::CanFrame frame;
};

// The session: the VIN, the longest identifier, a refused request, 29-bit
// and extended addressing, a suppressed answer, a functional request, and
// an erase answered "response pending" first.
std::vector<Request> session()
{
    return {
        {50, frame(0x7E0, "03 22 F1 90 00 00 00 00")},
        {100, frame(0x7E0, "03 22 DF FC 00 00 00 00")},
        {400, frame(0x7E0, "03 22 12 34 00 00 00 00")},
        {450, frame(0x18DA10F1, "03 22 F1 90 00 00 00 00", true)},
        {500, frame(0x6F1, "40 03 22 F1 90 00 00 00")},
        {550, frame(0x7E0, "02 3E 80 00 00 00 00 00")},
        {600, frame(0x7DF, "02 10 02 00 00 00 00 00")},
        {650, frame(0x7E0, "02 27 01 00 00 00 00 00")},
        {700, frame(0x7E0, "06 27 02 4B 78 69 1E 00")},
        {750, frame(0x7E0, "04 31 01 FF 00 00 00 00")},
    };
}

struct Heard {
    uint64_t end_us;
    std::string text;
};

// Runs the session on a vehicle and gives every frame of the high-speed bus.
std::vector<Heard> run(const sim::VehicleSpec& spec, const std::vector<Request>& requests, uint64_t until_us,
                       uint64_t shift_us = 0)
{
    sim::Timeline timeline;
    sim::EcuFaults faults;
    sim::Vehicle vehicle(timeline, faults, spec);
    std::vector<Heard> heard;
    vehicle.set_trace([&](const std::string& bus, const std::string& text, uint64_t end_us) {
        if (bus == "hs") heard.push_back(Heard{end_us, text});
    });
    Tester tester(vehicle.bus(sim::BUS_HS));
    for (const Request& r : requests) {
        timeline.run_until(r.at_ms * sim::US_PER_MS - shift_us);
        tester.send(r.frame);
    }
    timeline.run_until(until_us);
    return heard;
}

std::string candump(const std::vector<Heard>& heard)
{
    std::string text;
    for (const Heard& h : heard) text += "(" + busfix::us_text(h.end_us) + ") hs " + h.text + "\n";
    return text;
}

std::string temp_file(const std::string& text)
{
    char path[] = "/tmp/vexilor-recording.XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    return path;
}

bool is_background(const std::string& text)
{
    return text.rfind("0C9#", 0) == 0 || text.rfind("1E5#", 0) == 0 || text.rfind("3C1#", 0) == 0;
}

TEST(Recording, ReplaysTheRecordedSession)
{
    sim::VehicleSpec original = sim::default_vehicle();
    original.background_on = true;
    const uint64_t until_us = 1500000;
    const std::vector<Heard> recorded = run(original, session(), until_us);
    ASSERT_GT(recorded.size(), 600u);   // the 4095-byte answer alone has 586 frames

    const std::string path = temp_file(candump(recorded));
    sim::VehicleSpec replayed = sim::default_vehicle();
    std::string error;
    ASSERT_TRUE(sim::load_recordings({{path, ""}}, &replayed, &error)) << error;
    unlink(path.c_str());

    // Engine, gateway and body are recorded now; cluster and door stay.
    std::vector<std::string> builtin;
    for (const sim::UdsEcuSpec& e : replayed.ecus) builtin.push_back(e.name);
    EXPECT_EQ(builtin, (std::vector<std::string>{"cluster", "door"}));
    std::map<std::string, const sim::RecordedEcuSpec*> ecus;
    for (const sim::RecordedEcuSpec& e : replayed.recorded_ecus) ecus[e.name] = &e;
    ASSERT_EQ(ecus.size(), 3u) << replayed.recorded_ecus.size();
    const sim::RecordedEcuSpec& engine = *ecus.at("recorded 7E8");
    EXPECT_EQ(engine.isotp.request_id, 0x7E0u);
    EXPECT_EQ(engine.isotp.functional_id, 0x7DFu);
    EXPECT_TRUE(engine.isotp.padding);
    EXPECT_EQ(engine.isotp.pad_byte, 0xAA);
    const sim::RecordedEcuSpec& gateway = *ecus.at("recorded 18DAF110");
    EXPECT_TRUE(gateway.isotp.ext29);
    EXPECT_EQ(gateway.isotp.request_id, 0x18DA10F1u);
    const sim::RecordedEcuSpec& body = *ecus.at("recorded 640");
    EXPECT_TRUE(body.isotp.ext_addr);
    EXPECT_EQ(body.isotp.request_id, 0x6F1u);
    EXPECT_EQ(body.isotp.request_address, 0x40);
    EXPECT_EQ(body.isotp.response_address, 0xF1);
    // The erase: "response pending", then the result 200 ms later.
    const sim::RecordedExchange* erase = nullptr;
    for (const sim::RecordedExchange& x : engine.exchanges)
        if (to_hex(x.request) == to_hex(hex("31 01 FF 00"))) erase = &x;
    ASSERT_NE(erase, nullptr);
    ASSERT_EQ(erase->answers.size(), 2u);
    EXPECT_EQ(to_hex(erase->answers[0].payload), to_hex(hex("7F 31 78")));
    EXPECT_EQ(to_hex(erase->answers[1].payload), to_hex(hex("71 01 FF 00 00")));
    EXPECT_NEAR((double)(erase->answers[1].delay_us - erase->answers[0].delay_us), 200000.0, 1000.0);

    // Only the background is replayed: no request, answer or flow control.
    ASSERT_EQ(replayed.replay_tracks.size(), 1u);
    for (const sim::ReplayFrame& f : replayed.replay_tracks[0].frames)
        EXPECT_TRUE(is_background(sim::candump_text(f.frame))) << sim::candump_text(f.frame);

    // The same session against the recording (its time 0 is the first
    // frame recorded), plus a request never recorded.
    const uint64_t shift = recorded.front().end_us;
    std::vector<Request> again = session();
    again.push_back({1200, frame(0x7E0, "03 22 F1 86 00 00 00 00")});
    const std::vector<Heard> replay = run(replayed, again, until_us - shift, shift);

    std::vector<std::string> want, got;
    for (const Heard& h : recorded)
        if (!is_background(h.text)) want.push_back(h.text);
    for (const Heard& h : replay)
        if (!is_background(h.text)) got.push_back(h.text);
    want.push_back("7E0#0322F18600000000");
    want.push_back("7E8#037F2211AAAAAAAA");
    EXPECT_EQ(got, want);

    // Answers as long after their requests as recorded, background frames
    // at their offsets.
    auto delays = [](const std::vector<Heard>& hs, uint64_t base) {
        std::vector<std::pair<std::string, int64_t>> d;
        for (const Heard& h : hs) d.push_back({h.text, (int64_t)h.end_us - (int64_t)base});
        return d;
    };
    const auto a = delays(recorded, shift), b = delays(replay, 0);
    size_t compared = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size(); ++i, ++j) {
        while (j < b.size() && b[j].first != a[i].first) ++j;
        if (j == b.size()) break;
        EXPECT_LE(std::llabs(a[i].second - b[j].second), 1000) << a[i].first << " at " << a[i].second;
        ++compared;
    }
    EXPECT_GT(compared, recorded.size() * 9 / 10);
}

sim::RecordedEcuSpec ecu_with(std::vector<sim::RecordedExchange> exchanges, bool silent = false)
{
    sim::RecordedEcuSpec e;
    e.name = "recorded 7E8";
    e.exchanges = std::move(exchanges);
    e.silent_unknown = silent;
    return e;
}

std::vector<std::string> answers_to(const sim::RecordedEcuSpec& spec, const std::vector<std::string>& requests)
{
    sim::VehicleSpec v = sim::default_vehicle();
    v.ecus.clear();
    v.recorded_ecus.push_back(spec);
    std::vector<Request> session;
    uint32_t at = 10;
    for (const std::string& r : requests) {
        session.push_back({at, frame(0x7E0, r)});
        at += 50;
    }
    std::vector<std::string> out;
    for (const Heard& h : run(v, session, (uint64_t)at * sim::US_PER_MS))
        if (h.text.rfind("7E8#", 0) == 0) out.push_back(h.text);
    return out;
}

TEST(RecordedEcu, AnswersRepeatedRequestsInTurnAndUnknownOnesAsTold)
{
    const sim::RecordedEcuSpec ecu = ecu_with({
        {hex("27 01"), {{2000, hex("67 01 01 02 03 04")}}},
        {hex("27 01"), {{2000, hex("67 01 05 06 07 08")}}},
        {hex("3E 80"), {}},
    });
    EXPECT_EQ(answers_to(ecu, {"02 27 01", "02 27 01", "02 27 01", "02 3E 80", "02 10 03", "00"}),
              (std::vector<std::string>{
                  "7E8#06670101020304AA",
                  "7E8#06670105060708AA",
                  "7E8#06670105060708AA",
                  "7E8#037F1011AAAAAAAA",
              }));
    EXPECT_EQ(answers_to(ecu_with(ecu.exchanges, true), {"02 27 01", "02 10 03"}),
              (std::vector<std::string>{"7E8#06670101020304AA"}));
}

TEST(Recording, PairsFunctionalRequestsWithThePhysicalOnes)
{
    // 7DF answered by 7E8 and 7E9, 7E0 by 7E8: one ECU on 7E8 with 7DF as
    // its functional identifier, one on 7E9 answering 7DF.
    std::vector<sim::ReplayFrame> frames;
    uint64_t t = 1000;
    auto add = [&](uint32_t id, const char* data) { frames.push_back({t += 1000, frame(id, data)}); };
    add(0x7DF, "02 01 00 00 00 00 00 00");
    add(0x7E8, "06 41 00 BE 1F A8 13 00");
    add(0x7E9, "06 41 00 80 00 00 01 00");
    add(0x7E0, "02 01 00 00 00 00 00 00");
    add(0x7E8, "06 41 00 BE 1F A8 13 00");
    add(0x3C1, "01 02 00 00");
    sim::Recording r;
    sim::split_recording("hs", frames, &r);
    ASSERT_EQ(r.ecus.size(), 2u);
    EXPECT_EQ(r.ecus[0].isotp.response_id, 0x7E8u);
    EXPECT_EQ(r.ecus[0].isotp.request_id, 0x7E0u);
    EXPECT_EQ(r.ecus[0].isotp.functional_id, 0x7DFu);
    EXPECT_EQ(r.ecus[0].exchanges.size(), 2u);
    EXPECT_TRUE(r.ecus[0].isotp.padding);
    EXPECT_EQ(r.ecus[0].isotp.pad_byte, 0x00);
    EXPECT_EQ(r.ecus[1].isotp.response_id, 0x7E9u);
    EXPECT_EQ(r.ecus[1].isotp.request_id, 0x7DFu);
    ASSERT_EQ(r.tracks.size(), 1u);
    ASSERT_EQ(r.tracks[0].frames.size(), 1u);
    EXPECT_EQ(sim::candump_text(r.tracks[0].frames[0].frame), "3C1#01020000");
}

TEST(Recording, RefusesFilesWithTheLineAndNothingIsLoaded)
{
    struct Case {
        const char* text;
        const char* bus;
        const char* error;   // after "FILE"
    };
    const Case cases[] = {
        {"(1.0) hs 0C9#00\n(1.1) hs 7E0#R\n", "", ":2: remote frames are not supported"},
        {"(1.0) can0 0C9#00\n", "", ":1: interface can0 is not hs, ms or sw (name the bus: FILE,bus=hs)"},
        {"(1.0) can0 0C9#00\n(1.1) can1 0C9#00\n", "hs", ":2: a second interface, can1 after can0: bus=hs takes a file of one only"},
        {"date x\n 1.0 4 0C9 Rx d 1 00\n", "", ":2: channel 4 is not 1, 2 or 3 (hs, ms, sw; or name the bus: FILE,bus=hs)"},
        {"date x\n", "", ": holds no CAN frames"},
    };
    for (const Case& c : cases) {
        const std::string path = temp_file(c.text);
        sim::VehicleSpec v = sim::default_vehicle();
        std::string error;
        EXPECT_FALSE(sim::load_recordings({{path, c.bus}}, &v, &error));
        EXPECT_EQ(error, path + c.error);
        EXPECT_EQ(v.ecus.size(), sim::default_vehicle().ecus.size());
        EXPECT_TRUE(v.replay_tracks.empty());
        unlink(path.c_str());
    }
    // Two files for one bus: the second is refused, the first not loaded.
    const std::string a = temp_file("(1.0) hs 0C9#00\n"), b = temp_file("(1.0) can0 1E5#00\n");
    sim::VehicleSpec v;
    std::string error;
    EXPECT_FALSE(sim::load_recordings({{a, ""}, {b, "hs"}}, &v, &error));
    EXPECT_EQ(error, b + ": bus hs is replayed from " + a + " already");
    EXPECT_TRUE(v.replay_tracks.empty());
    EXPECT_TRUE(sim::load_recordings({{a, ""}, {b, "ms"}}, &v, &error)) << error;
    EXPECT_EQ(v.replay_tracks.size(), 2u);
    unlink(a.c_str());
    unlink(b.c_str());
}

TEST(Recording, ReplaySourceOption)
{
    sim::ReplaySource s;
    EXPECT_TRUE(sim::parse_replay_source("x.log", &s));
    EXPECT_EQ(s.path, "x.log");
    EXPECT_EQ(s.bus, "");
    EXPECT_TRUE(sim::parse_replay_source("a,b.asc,bus=sw", &s));
    EXPECT_EQ(s.path, "a,b.asc");
    EXPECT_EQ(s.bus, "sw");
    EXPECT_FALSE(sim::parse_replay_source("x.log,bus=can0", &s));
    EXPECT_FALSE(sim::parse_replay_source("x.log,rate=5", &s));
    EXPECT_FALSE(sim::parse_replay_source(",bus=hs", &s));
}

TEST(Recording, VehicleFileNamesARecordingBesideIt)
{
    char folder[] = "/tmp/vexilor-vehicle.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    {
        FILE* f = fopen((dir + "/car.json").c_str(), "w");
        fputs(R"({"ecus": [], "replay": ["drive.log"], "replay_unknown": "silent"})", f);
        fclose(f);
        f = fopen((dir + "/drive.log").c_str(), "w");
        fputs("(5.000000) hs 7E0#0322F190AAAAAAAA\n(5.002000) hs 7E8#037F2231AAAAAAAA\n(5.010000) ms 2F1#01\n", f);
        fclose(f);
    }
    sim::VehicleSpec v;
    std::string error;
    ASSERT_TRUE(sim::load_vehicle_file(dir + "/car.json", &v, &error)) << error;
    ASSERT_EQ(v.replay_sources.size(), 1u);
    EXPECT_EQ(v.replay_sources[0].path, dir + "/drive.log");
    ASSERT_TRUE(sim::load_recordings(v.replay_sources, &v, &error)) << error;
    EXPECT_TRUE(v.ecus.empty());
    ASSERT_EQ(v.recorded_ecus.size(), 1u);
    EXPECT_TRUE(v.recorded_ecus[0].silent_unknown);
    ASSERT_EQ(v.recorded_ecus[0].exchanges.size(), 1u);
    EXPECT_EQ(v.recorded_ecus[0].exchanges[0].answers[0].delay_us, 2000u);
    ASSERT_EQ(v.replay_tracks.size(), 1u);
    EXPECT_EQ(v.replay_tracks[0].bus, "ms");
    EXPECT_EQ(v.replay_tracks[0].frames[0].at_us, 10000u);
    unlink((dir + "/car.json").c_str());
    unlink((dir + "/drive.log").c_str());
    rmdir(folder);
}

}  // namespace
