// vexilor info [--port COMn] [--json]: finds the interface and prints its
// firmware, the library's and the API's versions, the battery voltage and
// the programming voltage.
#pragma once

#include "cli/command.h"

Command AddInfoCommand(CLI::App& tool);
