// Option parsing of vexilor-sim: plain loops over argv, strict numbers.
#include "sim/cli.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "sim/recording.h"

namespace sim {

namespace {

// The size byte that corrupt-size writes when no =BYTE is given.
constexpr uint8_t DEFAULT_CORRUPT_SIZE = 0xFF;

bool parse_u32(const std::string& text, int base, uint32_t* out)
{
    // strtoull would accept a sign and negate the value, turning "-1" into a huge number, so signs
    // are refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, base);
    // Every character must be used and the value must fit in 32 bits. With base 0 the prefix
    // chooses the base: 0x for hex, a leading 0 for octal.
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_u8(const std::string& text, uint8_t* out)
{
    uint32_t v;
    // Decimal only, 0 to 255.
    if (!parse_u32(text, 10, &v) || v > 0xFF) return false;
    *out = (uint8_t)v;
    return true;
}

// "N=V" with N below `limit` and V at most `max_value`.
bool parse_assignment(const std::string& text, size_t limit, uint32_t max_value, uint8_t* index,
                      uint32_t* value)
{
    // With "3=250" and a limit of 4, the index is 3 and the value 250. A missing '=', an index at
    // or above `limit` or a value above max_value fails.
    size_t eq = text.find('=');
    uint32_t n;
    if (eq == std::string::npos || !parse_u32(text.substr(0, eq), 10, &n) || n >= limit ||
        !parse_u32(text.substr(eq + 1), 10, value) || *value > max_value)
        return false;
    *index = (uint8_t)n;
    return true;
}

// "ADDR=HEX": a hexadecimal address and an even number of hex digits, all of
// it inside the interface's memory.
bool parse_memory(const std::string& text, MemoryPreset* preset)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string addr = text.substr(0, eq);
    // The address may carry a 0x prefix; the data after '=' may not.
    if (addr.rfind("0x", 0) == 0 || addr.rfind("0X", 0) == 0) addr = addr.substr(2);
    std::string hex = text.substr(eq + 1);
    if (!parse_u32(addr, 16, &preset->address) || hex.empty() || hex.size() % 2 != 0) return false;
    preset->bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint32_t byte;
        // Each character is checked first because strtoull skips leading blanks and would read "
        // F" as 0xF.
        if (!isxdigit((unsigned char)hex[i]) || !isxdigit((unsigned char)hex[i + 1]) ||
            !parse_u32(hex.substr(i, 2), 16, &byte))
            return false;
        preset->bytes.push_back((uint8_t)byte);
    }
    // Summed in 64 bits so an address near 0xFFFFFFFF cannot wrap past the check. "1000=DEADBEEF"
    // ends at 0x1004, which must not exceed MEMORY_SIZE.
    return (uint64_t)preset->address + preset->bytes.size() <= MEMORY_SIZE;
}

}  // namespace

const char* const USAGE =
    "usage: vexilor-sim [options]\n"
    "Serves a simulated Vexilor interface on a pseudo-terminal and prints its path.\n"
    "  --link DIR/comN      put a symlink to the terminal there (removed at exit)\n"
    "  --baud N             pace both directions at N bit/s, 10 bits per byte\n"
    "                       (750000 cable, 115200 Bluetooth); default: no pacing\n"
    "  --version MA.MI      firmware version at start (default 53.60)\n"
    "  --new-version MA.MI  version a verified image brings (default 53.61)\n"
    "  --revision N         board revision (default 2)\n"
    "  --adc N=V            reading of analogue input N in 10 mV steps\n"
    "  --dio N=V            state of digital line N\n"
    "  --prog-voltage MV    programming-voltage output at start, on pin 13 (read back on\n"
    "                       analogue input 0)\n"
    "  --memory ADDR=HEX    memory content from address ADDR (hexadecimal) at start,\n"
    "                       bytes as hex digits (\"1000=DEADBEEF\"); repeatable\n"
    "  --image FILE         expect this image: its CRC-32 and size\n"
    "  --image-crc HEX      expect an image with this CRC-32 (IEEE)\n"
    "  --image-size N       expect an image of N bytes\n"
    "  --update-ms N        busy time after the update's finish (default 3000)\n"
    "  --frame-gap-ms N     drop a message left incomplete this long (default 100, 0 never)\n"
    "  --trace FILE|-       one line per message in both directions, and every bus\n"
    "                       frame as \"(seconds) bus ID#DATA\" (- = stderr)\n"
    "  --bus-trace FILE|-   the bus frames alone, in that candump form\n"
    "  --vehicle FILE       the vehicle behind the interface (JSON; default: built in)\n"
    "  --background         the vehicle's cyclic background frames on\n"
    "  --replay FILE[,bus=B]  a recorded vehicle (candump log or Vector ASC): its\n"
    "                       diagnostic exchanges answer as recorded ECUs, its other\n"
    "                       frames are played at their offsets; bus=hs|ms|sw names\n"
    "                       the bus of a file of one interface; repeatable, one per bus\n"
    "  --replay-loop        play the recorded frames again after the last one\n"
    "  --replay-unknown negative|silent\n"
    "                       a request never recorded: 7F <service> 11 (default) or none\n"
    "  --slcan BUS=PATH     serve bus hs, ms or sw as an SLCAN device on a pseudo-\n"
    "                       terminal linked at PATH; repeatable, one per bus\n"
    "  --report FILE        write version and image transfer results (after each\n"
    "                       update and at exit)\n"
    "  --fault SPEC         silent | drop | delay=MS | corrupt-size[=BYTE] | vanish,\n"
    "                       each optionally @N (the Nth message sent, default 1)\n"
    "                       and + (that one and every later one); repeatable.\n"
    "                       ECU faults, counted per kind: no-answer | late=MS |\n"
    "                       no-fc | fc-wait[=N] | drop-cf[=K] | bad-sn[=K] |\n"
    "                       repeat-cf[=K]\n"
    "  --help\n";

bool parse_version(const std::string& text, uint8_t* major, uint8_t* minor)
{
    // Both parts are decimal bytes, so "53.60" gives 53 and 60; text with no '.' fails.
    size_t dot = text.find('.');
    return dot != std::string::npos && parse_u8(text.substr(0, dot), major) &&
           parse_u8(text.substr(dot + 1), minor);
}

bool parse_fault(const std::string& text, Fault* fault, bool* silent)
{
    *silent = false;
    // A plain "silent" only raises *silent and leaves *fault unwritten.
    if (text == "silent") {
        *silent = true;
        return true;
    }
    // Silent from the Nth message on: that one and every later one dropped.
    if (text.compare(0, 7, "silent@") == 0) {
        // substr(6) keeps the '@', so "silent@3" is parsed again as "drop@3+": the third message
        // is dropped, and every later one.
        std::string from = text.substr(6);
        if (from.back() != '+') from += '+';
        return parse_fault("drop" + from, fault, silent);
    }
    std::string spec = text;
    Fault f;
    // The spec is read from its end: first a trailing '+', then '@N', then '=value'. So "drop@3+"
    // parses but "drop+@3" does not.
    if (!spec.empty() && spec.back() == '+') {
        f.persistent = true;
        spec.pop_back();
    }
    size_t at = spec.find('@');
    if (at != std::string::npos) {
        uint32_t n;
        // N counts from 1; a 0 or a non-number fails.
        if (!parse_u32(spec.substr(at + 1), 10, &n) || n == 0) return false;
        f.countdown = n;
        spec.erase(at);
    }
    size_t eq = spec.find('=');
    std::string kind = spec.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
    bool has_value = eq != std::string::npos;
    // drop and vanish take no value, delay needs one and corrupt-size may have one.
    // "corrupt-size=3@2" writes size byte 3 into the second message.
    if (kind == "drop" && !has_value) {
        f.kind = FaultKind::drop;
    } else if (kind == "vanish" && !has_value) {
        f.kind = FaultKind::vanish;
    } else if (kind == "delay" && has_value) {
        f.kind = FaultKind::delay;
        if (!parse_u32(value, 10, &f.value)) return false;
    } else if (kind == "corrupt-size") {
        f.kind = FaultKind::corrupt_size;
        uint8_t b = DEFAULT_CORRUPT_SIZE;
        if (has_value && !parse_u8(value, &b)) return false;
        f.value = b;
    } else {
        // An unknown kind, or a value where none belongs, fails without touching *fault.
        return false;
    }
    *fault = f;
    return true;
}

namespace {

// "kind[=value][@N][+]" into its parts.
bool split_fault(const std::string& text, std::string* kind, std::string* value, bool* has_value, unsigned* nth,
                 bool* persistent)
{
    // Same grammar as parse_fault, but the kind is not checked here; nth is 1 when no @N is given.
    std::string spec = text;
    *persistent = false;
    *nth = 1;
    if (!spec.empty() && spec.back() == '+') {
        *persistent = true;
        spec.pop_back();
    }
    size_t at = spec.find('@');
    if (at != std::string::npos) {
        uint32_t n;
        if (!parse_u32(spec.substr(at + 1), 10, &n) || n == 0) return false;
        *nth = n;
        spec.erase(at);
    }
    size_t eq = spec.find('=');
    *kind = spec.substr(0, eq);
    *has_value = eq != std::string::npos;
    *value = *has_value ? spec.substr(eq + 1) : std::string();
    return true;
}

}  // namespace

bool parse_ecu_fault(const std::string& text, EcuFault* fault)
{
    std::string kind, value;
    bool has_value, persistent;
    unsigned nth;
    if (!split_fault(text, &kind, &value, &has_value, &nth, &persistent)) return false;
    // `value` means the kind accepts =V and `required` means it must have one. Only late must name
    // its milliseconds; the others may leave the value at its default.
    struct Kind {
        const char* name;
        EcuFaultKind kind;
        bool value;      // takes a value
        bool required;   // must have one
    };
    const Kind kinds[] = {
        {"no-answer", EcuFaultKind::no_answer, false, false}, {"late", EcuFaultKind::late, true, true},
        {"no-fc", EcuFaultKind::no_fc, false, false},         {"fc-wait", EcuFaultKind::fc_wait, true, false},
        {"drop-cf", EcuFaultKind::drop_cf, true, false},      {"bad-sn", EcuFaultKind::bad_sn, true, false},
        {"repeat-cf", EcuFaultKind::repeat_cf, true, false},
    };
    for (const Kind& k : kinds) {
        if (kind != k.name) continue;
        // "no-fc=2" fails because no-fc takes no value, and a bare "late" fails because it needs
        // one.
        if ((has_value && !k.value) || (!has_value && k.required)) return false;
        EcuFault f;
        f.kind = k.kind;
        f.countdown = nth;
        f.persistent = persistent;
        // Only a decimal value is accepted; without one, f.value keeps EcuFault's default.
        if (has_value && !parse_u32(value, 10, &f.value)) return false;
        *fault = f;
        return true;
    }
    // No ECU kind matched, as with a line fault such as drop.
    return false;
}

std::string bus_trace_line(const std::string& bus, const std::string& frame, uint64_t end_us)
{
    // Seconds, then six zero-padded microsecond digits: 12345678 us gives "(12.345678) ". Forty
    // bytes hold the widest 64-bit seconds value.
    char t[40];
    snprintf(t, sizeof t, "(%llu.%06llu) ", (unsigned long long)(end_us / 1000000),
             (unsigned long long)(end_us % 1000000));
    return t + bus + " " + frame;
}

bool parse_command_line(int argc, const char* const* argv, ToolConfig* config, std::string* error)
{
    // Options are filled into a local copy that is stored only at the end, so *config stays as it
    // was on any error.
    ToolConfig c;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        // Options that take no value are matched first, before any value is taken from argv.
        if (opt == "--help" || opt == "-h") {
            c.help = true;
            continue;
        }
        if (opt == "--background") {
            c.background = true;
            continue;
        }
        if (opt == "--replay-loop") {
            c.replay_loop = true;
            continue;
        }
        // --option=value as well as --option value.
        std::string val;
        const size_t eq = opt.find('=');
        // "--opt=value" is split at the first '='. Otherwise the next argument is taken as the
        // value and skipped, so "--baud 750000" and "--baud=750000" agree.
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            val = opt.substr(eq + 1);
            opt.erase(eq);
        } else if (i + 1 >= argc) {
            *error = opt.rfind("--", 0) == 0 ? opt + " needs a value" : "unknown argument " + opt;
            return false;
        } else {
            val = argv[++i];
        }
        bool ok = true;
        uint8_t index;
        uint32_t v;
        // --memory, --replay, --slcan and --fault add an entry each time they are given. --adc and
        // --dio set one index each time. Other options keep the last value given.
        if (opt == "--link") {
            c.link = val;
        } else if (opt == "--baud") {
            // 0 is refused because 0 stands for no pacing.
            ok = parse_u32(val, 10, &c.baud) && c.baud != 0;
        } else if (opt == "--version") {
            ok = parse_version(val, &c.model.major, &c.model.minor);
        } else if (opt == "--new-version") {
            ok = parse_version(val, &c.model.new_major, &c.model.new_minor);
        } else if (opt == "--revision") {
            ok = parse_u8(val, &c.model.revision);
        } else if (opt == "--adc") {
            // The index must be below ADC_INPUTS and the reading at most 0xFFFF: "--adc 0=512"
            // sets input 0.
            ok = parse_assignment(val, ADC_INPUTS, 0xFFFF, &index, &v);
            if (ok) c.model.adc[index] = (uint16_t)v;
        } else if (opt == "--dio") {
            ok = parse_assignment(val, DIO_LINES, 0xFF, &index, &v);
            if (ok) c.model.dio[index] = (uint8_t)v;
        } else if (opt == "--prog-voltage") {
            ok = parse_u32(val, 10, &v) && v <= 0xFFFF;
            if (ok) c.model.prog_voltage_mv = (uint16_t)v;
        } else if (opt == "--memory") {
            MemoryPreset m;
            ok = parse_memory(val, &m);
            if (ok) c.model.memory.push_back(m);
        } else if (opt == "--image") {
            c.image_file = val;
        } else if (opt == "--image-crc") {
            // The CRC is hexadecimal with an optional 0x. check_image_crc is set only when it
            // parsed.
            std::string hex = val.rfind("0x", 0) == 0 || val.rfind("0X", 0) == 0 ? val.substr(2) : val;
            ok = parse_u32(hex, 16, &c.model.image_crc);
            c.model.check_image_crc = ok;
        } else if (opt == "--image-size") {
            // Base 0, so the size may be decimal, 0x hex or, with a leading 0, octal.
            ok = parse_u32(val, 0, &c.model.image_size);
        } else if (opt == "--update-ms") {
            ok = parse_u32(val, 10, &c.model.update_busy_ms);
        } else if (opt == "--frame-gap-ms") {
            ok = parse_u32(val, 10, &c.model.frame_gap_ms);
        } else if (opt == "--trace") {
            c.trace = val;
        } else if (opt == "--bus-trace") {
            c.bus_trace = val;
        } else if (opt == "--vehicle") {
            c.vehicle_file = val;
        } else if (opt == "--replay") {
            ReplaySource r;
            ok = parse_replay_source(val, &r);
            if (ok) c.replays.push_back(r);
        } else if (opt == "--replay-unknown") {
            // Only the two words pass. "silent" sets the flag; "negative" leaves it false.
            ok = val == "silent" || val == "negative";
            c.replay_unknown_silent = val == "silent";
        } else if (opt == "--slcan") {
            const size_t at = val.find('=');
            SlcanServe s;
            // Without '=' the bus and the path stay empty. A path is required, and each bus may be
            // served only once.
            if (at != std::string::npos) s = SlcanServe{val.substr(0, at), val.substr(at + 1)};
            ok = bus_index(s.bus) >= 0 && !s.path.empty();
            for (const SlcanServe& other : c.slcan) ok = ok && other.bus != s.bus;
            if (ok) c.slcan.push_back(s);
        } else if (opt == "--report") {
            c.report = val;
        } else if (opt == "--fault") {
            Fault f;
            EcuFault e;
            bool silent;
            // parse_fault is tried first; its kinds and the ECU kinds have different names, so
            // valid text parses the same either way.
            if (parse_fault(val, &f, &silent)) {
                if (silent) c.silent = true;
                else c.faults.push_back(f);
            } else if (parse_ecu_fault(val, &e)) {
                c.ecu_faults.push_back(e);
            } else {
                ok = false;
            }
        } else {
            *error = "unknown option " + opt;
            // An unknown option name stops parsing at once, and no value is reported.
            return false;
        }
        // A value that failed its option's parse; the message names both, as in "bad value for
        // --baud: 0".
        if (!ok) {
            *error = "bad value for " + opt + ": " + val;
            return false;
        }
    }
    *config = c;
    return true;
}

}  // namespace sim
