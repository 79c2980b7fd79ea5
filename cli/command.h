// One command of vexilor: its sub-command with its options on the tool's
// parser, and what runs it once the command line has been parsed. Each
// command is one file pair whose Add...Command function main.cpp lists;
// the options live in the command's own state, which `run` holds.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

struct Command {
    CLI::App* app = nullptr;       // the sub-command on the tool's parser
    std::function<int()> run;      // its exit status
};

using AddCommand = Command (*)(CLI::App& tool);
