// Vehicle files and the program's new options: the example file describes
// the built-in vehicle (plus two identifiers of its own), a file changes what
// the vehicle answers, and a wrong file is refused with the member named.
#include "sim/vehicle_file.h"

#include <gtest/gtest.h>

#include "sim/cli.h"
#include "tests/sim/bus_fixture.h"

using busfix::filter;
using busfix::start;
using busfix::tx;
using wire::operator+;
using Lines = std::vector<std::string>;

namespace {

TEST(VehicleFile, ExampleFileIsTheBuiltInVehicle)
{
    sim::VehicleSpec v;
    std::string error;
    // VEXILOR_SOURCE_DIR is a string literal, and the compiler joins it to the path, so the test
    // reads the example file from the source tree.
    ASSERT_TRUE(sim::load_vehicle_file(VEXILOR_SOURCE_DIR "/sim/vehicles/example.json", &v, &error)) << error;
    const sim::VehicleSpec d = sim::default_vehicle();
    // The ECU lists must match in count and order, because the loop compares the addressing of
    // each ECU by index.
    ASSERT_EQ(v.ecus.size(), d.ecus.size());
    for (size_t i = 0; i < d.ecus.size(); ++i) {
        const sim::IsoTpConfig &a = v.ecus[i].isotp, &b = d.ecus[i].isotp;
        EXPECT_EQ(v.ecus[i].name, d.ecus[i].name);
        EXPECT_EQ(v.ecus[i].bus, d.ecus[i].bus);
        EXPECT_EQ(a.request_id, b.request_id) << i;
        EXPECT_EQ(a.response_id, b.response_id) << i;
        EXPECT_EQ(a.functional_id, b.functional_id) << i;
        EXPECT_EQ(a.ext29, b.ext29) << i;
        EXPECT_EQ(a.ext_addr, b.ext_addr) << i;
        EXPECT_EQ(a.request_address, b.request_address) << i;
        EXPECT_EQ(a.response_address, b.response_address) << i;
    }
    // Block size and separation time are checked only against the values the example file sets,
    // not against the built-in vehicle.
    EXPECT_EQ(v.ecus[2].isotp.block_size, 8);
    EXPECT_EQ(v.ecus[2].isotp.stmin, 0xF5);
    // These are the two identifiers of the file's own: ECU 0's 0xF18C holds the ASCII text
    // "ENG-0001", and its second identifier may be written.
    ASSERT_EQ(v.ecus[0].dids.size(), 2u);
    EXPECT_EQ(v.ecus[0].dids[0].id, 0xF18C);
    EXPECT_EQ(std::string(v.ecus[0].dids[0].data.begin(), v.ecus[0].dids[0].data.end()), "ENG-0001");
    EXPECT_TRUE(v.ecus[0].dids[1].writable);
    ASSERT_EQ(v.kline_ecus.size(), 1u);
    EXPECT_EQ(v.kline_ecus[0].kb1, 0x08);
    EXPECT_EQ(v.kline_ecus[0].fast_kb2, 0x8F);
    ASSERT_EQ(v.background.size(), d.background.size());
    // Background frame 4 carries a 29-bit identifier, so its `ext` flag must be set.
    EXPECT_EQ(v.background[4].frame.id, 0x10242040u);
    EXPECT_TRUE(v.background[4].frame.ext);
    // The file lists its background frames but leaves them switched off.
    EXPECT_FALSE(v.background_on);
}

// A file that moves the engine and changes its VIN and delay: the same
// request meets another answer.
TEST(VehicleFile, AVehicleFileChangesWhatTheVehicleAnswers)
{
    sim::Options o;
    std::string error;
    // Identifiers and data are hex strings, the VIN has 17 characters, and the delay is in
    // milliseconds. Because this "ecus" list is given, the built-in list is replaced.
    ASSERT_TRUE(sim::parse_vehicle(R"({"ecus": [{"name": "engine", "request_id": "7E1", "response_id": "7E9",
                                                 "response_delay_ms": 10, "vin": "ABCDEFGHJKLMNPRST",
                                                 "dids": [{"id": "1234", "data": "CAFE"}]}]})",
                                   &o.vehicle, &error))
        << error;
    busfix::Vehicle v(o);
    // Starts channel 0x20, lets frames with identifier 07 E9 through under mask FF FF, and names a
    // 7E1 frame with the bytes 30 00 00 in the filter. It then sends 03 22 12 34 to 7E1, a request
    // for identifier 0x1234.
    v.host(start(0x20) + filter(0x20, 0, "FF FF", "07 E9", "07 E1 30 00 00") + tx(0x20, "07 E1 03 22 12 34"), 0);
    // After 20 ms the single answer has come. It holds 62 12 34 and the file's bytes CA FE, padded
    // with AA to eight bytes.
    EXPECT_EQ(v.run(20), Lines{"12 00 10+105 | 07 E9 05 62 12 34 CA FE AA AA"});
    EXPECT_EQ(v.dev.vehicle().ecu_count(), 1u) << "a given list replaces the built-in one";
    // The answer to 22 F1 90 is 62 F1 90 plus the file's 17-character VIN, 3 + 17 = 20 bytes.
    EXPECT_EQ(v.dev.vehicle().ecu("engine")->answer_now(wire::hex("22 F1 90"), 0).size(), 20u);
}

TEST(VehicleFile, WrongFilesAreRefusedWithTheMemberNamed)
{
    struct Case {
        const char* json;
        const char* error;
    };
    // Each case pairs a piece of JSON with a part of the expected error. The error names the
    // failing member by its path, such as ecus[1].dids[0].
    const Case cases[] = {
        {"{", "not JSON"},
        {"[]", "is not an object"},
        {R"({"bus": {}})", "bus is not a member of the vehicle"},
        {R"({"buses": {"hs": 0}})", "buses.hs is 0"},
        {R"({"buses": {"xs": 1}})", "buses.xs is not a member"},
        {R"({"ecus": {}})", "ecus is not a list"},
        {R"({"ecus": [{"bus": "can"}]})", "ecus[0].bus is not hs, ms or sw"},
        {R"({"ecus": [{"request_id": "800"}]})", "ecus[0].request_id is too large"},
        {R"({"ecus": [{"request_id": "7G0"}]})", "ecus[0].request_id is not a hex number"},
        {R"({"ecus": [{"request_address": "40"}]})", "ecus[0].request_address and response_address"},
        {R"({"ecus": [{}, {"dids": [{"id": "F190"}]}]})", "ecus[1].dids[0].data must hold"},
        {R"({"ecus": [{"dids": [{"data": "00"}]}]})", "ecus[0].dids[0].id is missing"},
        {R"({"ecus": [{"padding": 1}]})", "ecus[0].padding is not true or false"},
        {R"({"kline_ecus": [{"key_bytes": "08"}]})", "kline_ecus[0].key_bytes is not two bytes"},
        {R"({"background_frames": [{"data": "000000000000000000"}]})", "background_frames[0].data is not hex bytes"},
        {R"({"background_frames": [{"period_ms": 0}]})", "background_frames[0].period_ms is 0"},
    };
    for (const Case& c : cases) {
        sim::VehicleSpec v;
        std::string error;
        EXPECT_FALSE(sim::parse_vehicle(c.json, &v, &error)) << c.json;
        // Only a substring is matched, so any words after the member's name may change without
        // breaking the test.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << " -> " << error;
    }
    std::string error;
    sim::VehicleSpec v;
    // A file that cannot be read is refused with an exact message naming its path.
    EXPECT_FALSE(sim::load_vehicle_file("/nonexistent/vehicle.json", &v, &error));
    EXPECT_EQ(error, "cannot read /nonexistent/vehicle.json");
}

TEST(VehicleOptions, EcuFaultsBusTraceAndVehicle)
{
    struct Case {
        const char* text;
        bool ok;
        sim::EcuFaultKind kind;
        unsigned nth;
        bool persistent;
        uint32_t value;
    };
    // A fault is written as a name, an optional =value, an optional @n for which occurrence it
    // hits (1 when absent) and an optional trailing + that keeps it. "late" needs a value,
    // "no-answer" takes none, @0 is refused, and "fc-wait" is accepted with or without a value.
    const Case cases[] = {
        {"no-answer", true, sim::EcuFaultKind::no_answer, 1, false, 0},
        {"late=250@2+", true, sim::EcuFaultKind::late, 2, true, 250},
        {"no-fc+", true, sim::EcuFaultKind::no_fc, 1, true, 0},
        {"fc-wait", true, sim::EcuFaultKind::fc_wait, 1, false, 0},
        {"fc-wait=3", true, sim::EcuFaultKind::fc_wait, 1, false, 3},
        {"drop-cf=2@3", true, sim::EcuFaultKind::drop_cf, 3, false, 2},
        {"bad-sn", true, sim::EcuFaultKind::bad_sn, 1, false, 0},
        {"late", false, sim::EcuFaultKind::late, 0, false, 0},
        {"no-answer=1", false, sim::EcuFaultKind::no_answer, 0, false, 0},
        {"no-fc@0", false, sim::EcuFaultKind::no_fc, 0, false, 0},
        {"slow", false, sim::EcuFaultKind::no_answer, 0, false, 0},
    };
    for (const Case& c : cases) {
        sim::EcuFault f;
        ASSERT_EQ(sim::parse_ecu_fault(c.text, &f), c.ok) << c.text;
        // For refused texts only the false result is checked, not what was left in `f`.
        if (!c.ok) continue;
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.countdown, c.nth) << c.text;
        EXPECT_EQ(f.persistent, c.persistent) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
    }
    // The two --fault options are parsed into different lists: "drop@2" goes to `faults` and
    // "late=40" to `ecu_faults`, one each.
    const char* argv[] = {"vexilor-sim", "--vehicle", "car.json", "--background", "--bus-trace", "-",
                          "--fault", "drop@2", "--fault", "late=40"};
    sim::ToolConfig cfg;
    std::string error;
    ASSERT_TRUE(sim::parse_command_line(10, argv, &cfg, &error)) << error;
    EXPECT_EQ(cfg.vehicle_file, "car.json");
    EXPECT_TRUE(cfg.background);
    EXPECT_EQ(cfg.bus_trace, "-");
    ASSERT_EQ(cfg.faults.size(), 1u);
    ASSERT_EQ(cfg.ecu_faults.size(), 1u);
    EXPECT_EQ(cfg.ecu_faults[0].value, 40u);
    // `cfg` is reused from the good parse above; a "late" without a value is refused on the
    // command line just as it is by parse_ecu_fault.
    const char* bad[] = {"vexilor-sim", "--fault", "late"};
    EXPECT_FALSE(sim::parse_command_line(3, bad, &cfg, &error));
    // Microseconds become seconds with six decimals (12345678 gives 12.345678), followed by the
    // bus name and the frame in id#data form.
    EXPECT_EQ(sim::bus_trace_line("hs", "7E8#0322F190", 12345678), "(12.345678) hs 7E8#0322F190");
}

TEST(VehicleOptions, ReplayOptionsAndVehicleFileMembers)
{
    // --replay is accepted both with the path as the next argument and as --replay=path; a bus is
    // given only by the ",bus=" suffix.
    const char* argv[] = {"vexilor-sim", "--replay", "a.log", "--replay=b.asc,bus=ms", "--replay-loop",
                          "--replay-unknown=silent", "--slcan", "hs=/tmp/x/slcan", "--slcan", "sw=/tmp/x/sw"};
    sim::ToolConfig cfg;
    std::string error;
    ASSERT_TRUE(sim::parse_command_line(10, argv, &cfg, &error)) << error;
    ASSERT_EQ(cfg.replays.size(), 2u);
    EXPECT_EQ(cfg.replays[0].path, "a.log");
    EXPECT_EQ(cfg.replays[0].bus, "");
    EXPECT_EQ(cfg.replays[1].path, "b.asc");
    EXPECT_EQ(cfg.replays[1].bus, "ms");
    EXPECT_TRUE(cfg.replay_loop);
    EXPECT_TRUE(cfg.replay_unknown_silent);
    ASSERT_EQ(cfg.slcan.size(), 2u);
    EXPECT_EQ(cfg.slcan[1].bus, "sw");
    EXPECT_EQ(cfg.slcan[1].path, "/tmp/x/sw");
    // Refused in turn: an unknown replay bus, an unknown replay_unknown word, --slcan without
    // "=path", an unknown bus name, and the same bus given twice.
    for (std::vector<const char*> bad : {std::vector<const char*>{"--replay", "a.log,bus=can0"},
                                         {"--replay-unknown", "loud"},
                                         {"--slcan", "hs"},
                                         {"--slcan", "xx=/tmp/p"},
                                         {"--slcan", "hs=/a", "--slcan", "hs=/b"}}) {
        // argv[0] is put in front of each list, because parse_command_line skips it.
        bad.insert(bad.begin(), "vexilor-sim");
        EXPECT_FALSE(sim::parse_command_line((int)bad.size(), bad.data(), &cfg, &error)) << bad[1] << " " << bad[2];
    }

    // A vehicle file names recordings (found beside it), and may take the
    // built-in ECUs away.
    sim::VehicleSpec v;
    // An empty "ecus" list removes the built-in ECUs, while leaving the member out keeps them.
    // Replay entries may be a bare path or an object with a file and a bus.
    ASSERT_TRUE(sim::parse_vehicle(R"({"ecus": [], "replay": ["drive.log", {"file": "/abs/x.asc", "bus": "ms"}],
                                       "replay_loop": true, "replay_unknown": "silent"})",
                                   &v, &error))
        << error;
    EXPECT_TRUE(v.ecus.empty());
    ASSERT_EQ(v.replay_sources.size(), 2u);
    EXPECT_EQ(v.replay_sources[0].path, "drive.log");
    EXPECT_EQ(v.replay_sources[1].bus, "ms");
    EXPECT_TRUE(v.replay_loop);
    EXPECT_TRUE(v.replay_unknown_silent);
    EXPECT_FALSE(sim::parse_vehicle(R"({"replay": [{"file": "x.log", "bus": "can0"}]})", &v, &error));
    // The vehicle file refuses an unknown replay bus with the same wording the ECUs use.
    EXPECT_EQ(error, "replay[0].bus is not hs, ms or sw");
    EXPECT_FALSE(sim::parse_vehicle(R"({"replay_unknown": "loud"})", &v, &error));
    EXPECT_EQ(error, "replay_unknown is not silent or negative");
}

}  // namespace
