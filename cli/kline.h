// vexilor kline --init 5baud|fast [--address 33] HEXBYTES: the K-line
// initialisation (ISO 9141 five-baud or ISO 14230 fast), its key bytes, then
// one request and its answer.
#pragma once

#include "cli/command.h"

Command AddKlineCommand(CLI::App& tool);
