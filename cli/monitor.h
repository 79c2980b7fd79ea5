// vexilor monitor: every CAN frame of a bus in the candump form, with the
// interface's time stamps, until Ctrl-C, --count frames or --seconds.
#pragma once

#include "cli/command.h"

Command AddMonitorCommand(CLI::App& tool);
