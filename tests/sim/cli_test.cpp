// The pieces of vexilor-sim that need no terminal: its command line, the
// image checksum and the trace lines.
#include <gtest/gtest.h>

#include "sim/cli.h"
#include "sim/crc32.h"
#include "sim/trace.h"
#include "tests/sim/wire.h"

namespace {

// Puts the program name in front so each test's option list reaches parse_command_line as an argv
// array; the vector is a copy, so the caller's list is untouched.
bool parse(std::vector<const char*> args, sim::ToolConfig* cfg, std::string* err)
{
    args.insert(args.begin(), "vexilor-sim");
    return sim::parse_command_line((int)args.size(), args.data(), cfg, err);
}

TEST(Cli, OptionsReachTheModel)
{
    sim::ToolConfig cfg;
    std::string err;
    ASSERT_TRUE(parse({"--version", "54.00", "--new-version", "54.1", "--revision", "0", "--adc",
                       "1=1310", "--dio", "2=1", "--image-crc", "0xCBF43926", "--image-size",
                       "0x2F100", "--update-ms", "1500", "--frame-gap-ms", "0", "--baud", "115200",
                       "--link", "/tmp/d/com7", "--trace", "-", "--report", "r.txt"},
                      &cfg, &err))
        << err;
    // "54.00" gives minor 0 and "54.1" gives minor 1, so the part after the dot is read as a whole
    // number, not as decimal places.
    EXPECT_EQ(cfg.model.major, 54);
    EXPECT_EQ(cfg.model.minor, 0);
    EXPECT_EQ(cfg.model.new_major, 54);
    EXPECT_EQ(cfg.model.new_minor, 1);
    EXPECT_EQ(cfg.model.revision, 0);
    EXPECT_EQ(cfg.model.adc[1], 1310);
    EXPECT_EQ(cfg.model.dio[2], 1);
    EXPECT_TRUE(cfg.model.check_image_crc);
    EXPECT_EQ(cfg.model.image_crc, 0xCBF43926u);
    // The size is taken as hex with its 0x prefix: 0x2F100 = 131072 + 61440 + 256 = 192768.
    EXPECT_EQ(cfg.model.image_size, 192768u);
    EXPECT_EQ(cfg.model.update_busy_ms, 1500u);
    EXPECT_EQ(cfg.model.frame_gap_ms, 0u);
    EXPECT_EQ(cfg.baud, 115200u);
    EXPECT_EQ(cfg.link, "/tmp/d/com7");
    EXPECT_EQ(cfg.trace, "-");
    EXPECT_EQ(cfg.report, "r.txt");
}

// The interface's programming-voltage output and memory at start, as the
// model then reports them.
TEST(Cli, ProgrammingVoltageAndMemoryReachTheInterface)
{
    sim::ToolConfig cfg;
    std::string err;
    ASSERT_TRUE(parse({"--prog-voltage", "12000", "--memory", "1000=DEADbeef", "--memory",
                       "0x3FFFE=0102"},
                      &cfg, &err))
        << err;
    // A Device built from the parsed model shows the settings took effect: the 12000 mV output
    // reads back as 1200 on adc(0).
    sim::Device dev(cfg.model);
    EXPECT_EQ(dev.prog_voltage_mv(), 12000);
    EXPECT_EQ(dev.prog_pin(), 13);
    EXPECT_EQ(dev.adc(0), 1200);
    // "1000=DEADbeef" puts bytes in order from address 0x1000, read as hex with no prefix and in
    // either case; the byte just past them stays 0xFF.
    const uint8_t want[] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(dev.memory_read(0x1000 + i), want[i]) << i;
    EXPECT_EQ(dev.memory_read(0x1004), 0xFF);
    // Two bytes from 0x3FFFE fill the last two addresses; the bad-input test shows that starting
    // one byte later, at 3FFFF, is refused.
    EXPECT_EQ(dev.memory_read(0x3FFFE), 0x01);
    EXPECT_EQ(dev.memory_read(0x3FFFF), 0x02);
}

TEST(Cli, DefaultsAreTheModelsDefaults)
{
    sim::ToolConfig cfg;
    std::string err;
    // An empty command line leaves version 53.60 revision 2, no CRC check, baud 0 and no faults.
    ASSERT_TRUE(parse({}, &cfg, &err));
    EXPECT_EQ(cfg.model.major, 53);
    EXPECT_EQ(cfg.model.minor, 60);
    EXPECT_EQ(cfg.model.revision, 2);
    EXPECT_FALSE(cfg.model.check_image_crc);
    EXPECT_EQ(cfg.baud, 0u);
    EXPECT_TRUE(cfg.faults.empty());
}

TEST(Cli, BadCommandLinesAreRefusedWithAReason)
{
    // Each entry breaks one rule: a version with no minor part, a value out of range, an odd count
    // of hex digits or a non-hex digit, an option with no value, an unknown option, a stray word,
    // or memory that runs past the end.
    const std::vector<std::vector<const char*>> bad = {
        {"--version", "53"},       {"--version", "256.1"}, {"--revision", "-1"},
        {"--adc", "16=1"},         {"--adc", "1"},         {"--dio", "1=256"},
        {"--image-crc", "xyz"},    {"--baud", "0"},        {"--fault", "explode"},
        {"--fault", "delay"},      {"--fault", "drop@0"},  {"--fault", "corrupt-size=300"},
        {"--update-ms"},           {"--frobnicate", "1"},  {"stray"},
        {"--prog-voltage", "70000"}, {"--memory", "1000"},  {"--memory", "1000=ABC"},
        {"--memory", "1000=XY"},   {"--memory", "3FFFF=0102"}, {"--memory", "=00"},
    };
    for (const auto& args : bad) {
        sim::ToolConfig cfg;
        std::string err;
        // Each refusal must also leave a reason in err.
        EXPECT_FALSE(parse(args, &cfg, &err)) << args[0];
        EXPECT_FALSE(err.empty()) << args[0];
    }
}

TEST(Cli, FaultSpecifications)
{
    struct Case {
        const char* text;
        sim::FaultKind kind;
        unsigned countdown;
        bool persistent;
        uint32_t value;
    };
    // A fault is a kind, an optional =value, an optional @count and a trailing + for persistent;
    // with no @, the countdown is 1, and corrupt-size with no value gives 0xFF.
    const Case cases[] = {
        {"drop", sim::FaultKind::drop, 1, false, 0},
        {"drop@3+", sim::FaultKind::drop, 3, true, 0},
        {"delay=250", sim::FaultKind::delay, 1, false, 250},
        {"delay=40@2+", sim::FaultKind::delay, 2, true, 40},
        {"corrupt-size", sim::FaultKind::corrupt_size, 1, false, 0xFF},
        {"corrupt-size=3@4", sim::FaultKind::corrupt_size, 4, false, 3},
        {"vanish@5", sim::FaultKind::vanish, 5, false, 0},
    };
    for (const Case& c : cases) {
        sim::Fault f;
        // silent starts as true, so the check below shows parse_fault clears it for ordinary
        // kinds.
        bool silent = true;
        ASSERT_TRUE(sim::parse_fault(c.text, &f, &silent)) << c.text;
        EXPECT_FALSE(silent);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.countdown, c.countdown) << c.text;
        EXPECT_EQ(f.persistent, c.persistent) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
    }
    sim::ToolConfig cfg;
    std::string err;
    // "silent" sets cfg.silent rather than adding a fault, so only drop@2 is stored.
    ASSERT_TRUE(parse({"--fault", "silent", "--fault", "drop@2"}, &cfg, &err));
    EXPECT_TRUE(cfg.silent);
    EXPECT_EQ(cfg.faults.size(), 1u);
}

TEST(Crc32, StandardCheckValueAndIncrementalUse)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // "123456789" is the standard CRC-32 check input, whose result is CBF43926.
    EXPECT_EQ(sim::crc32_ieee(check, sizeof check), 0xCBF43926u);
    // The third argument carries a running CRC, so 4 bytes then 5 give the same result as all 9;
    // no bytes give 0.
    EXPECT_EQ(sim::crc32_ieee(check + 4, 5, sim::crc32_ieee(check, 4)), 0xCBF43926u);
    EXPECT_EQ(sim::crc32_ieee(nullptr, 0), 0u);
}

TEST(Trace, LinesShowBytesAndCodes)
{
    // Milliseconds print as seconds (12345 becomes 12.345), followed by the source tag, the first
    // four bytes, the next four in brackets, the rest and a decoded description.
    EXPECT_EQ(sim::trace_line(sim::TraceKind::device, 12345, wire::hex("00 02 F2 0D 00 00 30 00 35 3C"), ""),
              "    12.345 iface  00 02 F2 0D (00003000) 35 3C | SYS READ VERSION 53.60");
    std::vector<uint8_t> block = wire::image_block(0x80, std::vector<uint8_t>(128, 0xAA).data(), 128);
    std::string line = sim::trace_line(sim::TraceKind::host, 5, block, "");
    EXPECT_EQ(line.substr(0, 34), "     0.005 host   00 88 E3 00 (000");
    // A long message is cut short with its total size named: 136 bytes, the 128 data bytes plus
    // the header.
    EXPECT_NE(line.find(" ...(136 bytes) | MEM WRITE DATA 0x2080+128"), std::string::npos) << line;
    EXPECT_EQ(sim::describe(wire::hex("00 00 13 95 00000000").data(), 8), "CAN WRITE TX_MSG flags 90");
    // A module line shows its text in quotes instead of bytes.
    EXPECT_EQ(sim::trace_line(sim::TraceKind::module, 0, {}, "R,1"), "     0.000 modul  \"R,1\"");
}

}  // namespace
