// Options several commands share, checked while the command line is parsed,
// so that a bad one is refused before the interface is opened.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

// The longest answer wait a command takes (--timeout), in ms: an hour.
constexpr unsigned long kMaxTimeoutMs = 3600000;
// The most a count (--repeat, --count) may be: what the library's 32 bits hold.
constexpr unsigned long kMaxCount = 0xFFFFFFFFul;

// --port COMn (or, on Linux, a device path): the interface's port; empty:
// the library's own discovery.
void AddPortOption(CLI::App* app, std::string* port);

// --bus hs|ms|sw (default hs) and --rate BITS (default: the bus's rate).
void AddBusOptions(CLI::App* app, std::string* bus, long* rate);
