// vexilor register [--print] (Linux): the registration of the library this
// tool runs with, written into ~/.passthru/ ($VEXILOR_PASSTHRU_DIR) so that
// J2534 applications find it; --print only prints it.
#pragma once

#include "cli/command.h"

Command AddRegisterCommand(CLI::App& tool);
