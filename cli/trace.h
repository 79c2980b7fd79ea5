// vexilor trace: the listener of the library's debug channel. With Debug in
// the registration the library sends a line per call and per device message
// to TCP port 8609 at the address of the machine's host name; this accepts
// those connections on loopback addresses only, any number at once, and
// prints each line with its arrival time and the process that sent it.
// --log also writes the bus frames the lines show into a candump log.
// --enable / --disable set and clear Debug in the registration.
#pragma once

#include "cli/command.h"

Command AddTraceCommand(CLI::App& tool);
