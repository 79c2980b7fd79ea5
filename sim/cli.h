// Command line of vexilor-sim, parsed into the model's options and the
// program's own settings. Kept apart from the program so tests can check it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/device.h"

namespace sim {

struct ToolConfig {
    Options model;
    std::vector<Fault> faults;
    bool silent = false;          // --fault silent
    std::string link;             // --link DIR/comN: symlink to the pty
    uint32_t baud = 0;            // --baud: pace both directions at this rate; 0 = no pacing
    std::string trace;            // --trace FILE, or "-" for stderr
    std::string report;           // --report FILE
    std::string image_file;       // --image FILE: expected image (CRC and size taken from it)
    bool help = false;
};

// Parses argv[1..]; on failure returns false with a one-line reason.
bool parse_command_line(int argc, const char* const* argv, ToolConfig* config, std::string* error);
// "53.60" -> 53, 60
bool parse_version(const std::string& text, uint8_t* major, uint8_t* minor);
// "drop@3+", "delay=250", "corrupt-size=3@2", "vanish@5", "silent"
bool parse_fault(const std::string& text, Fault* fault, bool* silent);
extern const char* const USAGE;

}  // namespace sim
