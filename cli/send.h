// vexilor send [--bus ...] ID#DATA ...: raw CAN frames on a bus, once, or
// with --every MS as periodic messages until Ctrl-C.
#pragma once

#include "cli/command.h"

Command AddSendCommand(CLI::App& tool);
