// vexilor uds --tx ID --rx ID [--29bit] [--ext-addr TX,RX] HEXBYTES: one
// ISO 15765 request and its answer (waited through response-pending
// answers), --repeat N times with the exchange times at the end.
#pragma once

#include "cli/command.h"

Command AddUdsCommand(CLI::App& tool);
