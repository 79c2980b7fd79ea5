// vexilor slcan: one CAN bus of the interface served as an SLCAN device on a
// pseudo-terminal (for python-can's slcan interface, or slcand and every
// SocketCAN program), until Ctrl-C or SIGTERM. Linux only.
#pragma once

#include "cli/command.h"

Command AddSlcanCommand(CLI::App& tool);
