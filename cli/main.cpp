// vexilor: the first check of the interface and everyday bus work from the
// command line, through the 04.04 library's exported operations as any
// J2534 application calls them. Each command is a unit of its own (info.cpp,
// monitor.cpp, ...) that adds itself to the parser below.
#include <stdio.h>

#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/info.h"
#include "cli/kline.h"
#include "cli/monitor.h"
#include "cli/send.h"
#include "cli/trace.h"
#include "cli/uds.h"
#ifndef _WIN32
#include "cli/register.h"
#include "cli/slcan.h"
#endif

namespace {

const AddCommand kCommands[] = {
    AddInfoCommand, AddMonitorCommand, AddSendCommand, AddUdsCommand, AddKlineCommand, AddTraceCommand,
#ifndef _WIN32
    AddRegisterCommand, AddSlcanCommand,
#endif
};

}  // namespace

int main(int argc, char** argv)
{
    CLI::App tool("The Vexilor interface from the command line: info, monitor, send, uds, kline, trace"
#ifndef _WIN32
                  ", register, slcan"
#endif
                  ".\nExit status: 0 done, 1 other failure, 2 bad arguments, 3 interface not found, "
                  "4 timeout, 5 negative answer.",
                  "vexilor");
    tool.set_version_flag("--version", "vexilor " VEXILOR_VERSION);
    tool.require_subcommand(1);
    std::vector<Command> commands;
    for (AddCommand add : kCommands) commands.push_back(add(tool));
    try {
        tool.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return tool.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return tool.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return tool.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line, as every error of the tool.
        fprintf(stderr, "vexilor: %s\n", e.what());
        return EXIT_BAD_ARGUMENTS;
    }
    for (const Command& c : commands)
        if (c.app->parsed()) return c.run();
    return EXIT_BAD_ARGUMENTS;
}
