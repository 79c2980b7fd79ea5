// The SLCAN bridge: one CAN bus of the interface, opened through the 04.04
// front end's exported operations, served as a serial-line CAN device on a
// pseudo-terminal. The program (or a command of the command-line tool) parses
// its arguments, installs its signal handlers and calls RunSlcanBridge.
#pragma once

#include <signal.h>

#include <string>

struct SlcanOptions {
    std::string bus = "hs";   // hs, ms or sw
    std::string link;         // symlink to the terminal, or ""
    std::string port;         // "COMn" to open, or "" to let the library search
};

// True when `name` is one of the buses the bridge serves.
bool SlcanBusKnown(const std::string& name);

// Opens the interface and the terminal, prints the terminal's path on stdout
// and serves the protocol until *stop becomes non-zero. The exit status:
// 0 after a stop, 1 when the interface or the terminal could not be opened
// (a line on stderr says why).
int RunSlcanBridge(const SlcanOptions& options, const volatile sig_atomic_t* stop);
