// Command line of vexilor-sim, parsed into the model's options and the
// program's own settings. Kept apart from the program so tests can check it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

// A bus served as an SLCAN device on a pseudo-terminal linked at `path`.
struct SlcanServe {
    std::string bus;
    std::string path;
};

struct ToolConfig {
    Options model;
    std::vector<Fault> faults;
    std::vector<EcuFault> ecu_faults;   // --fault no-answer, late=MS, no-fc, ...
    bool silent = false;          // --fault silent
    std::string link;             // --link DIR/comN: symlink to the pty
    uint32_t baud = 0;            // --baud: pace both directions at this rate; 0 = no pacing
    std::string trace;            // --trace FILE, or "-" for stderr: messages and bus frames
    std::string bus_trace;        // --bus-trace FILE, or "-": bus frames only (candump form)
    std::string vehicle_file;     // --vehicle FILE
    bool background = false;      // --background: the vehicle's cyclic frames
    std::string report;           // --report FILE
    std::string image_file;       // --image FILE: expected image (CRC and size taken from it)
    std::vector<ReplaySource> replays;   // --replay FILE[,bus=B]
    bool replay_loop = false;            // --replay-loop
    bool replay_unknown_silent = false;  // --replay-unknown silent
    std::vector<SlcanServe> slcan;       // --slcan hs=PATH
    bool help = false;
};

// Parses argv[1..]; on failure returns false with a one-line reason.
bool parse_command_line(int argc, const char* const* argv, ToolConfig* config, std::string* error);
// "53.60" -> 53, 60
bool parse_version(const std::string& text, uint8_t* major, uint8_t* minor);
// "drop@3+", "delay=250", "corrupt-size=3@2", "vanish@5", "silent"
bool parse_fault(const std::string& text, Fault* fault, bool* silent);
// The ECUs' faults: "no-answer", "late=MS", "no-fc", "fc-wait[=N]",
// "drop-cf[=K]", "bad-sn[=K]", each optionally @N and +.
bool parse_ecu_fault(const std::string& text, EcuFault* fault);
// "(12.345678) hs 7E8#0322F190", the candump form of a bus frame.
std::string bus_trace_line(const std::string& bus, const std::string& frame, uint64_t end_us);
extern const char* const USAGE;

}  // namespace sim
