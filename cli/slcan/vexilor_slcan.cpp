// vexilor-slcan: serves one CAN bus of the interface as an SLCAN device on a
// pseudo-terminal, for python-can's slcan interface or slcand.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/slcan/slcan_bridge.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

void Usage(FILE* to)
{
    fprintf(to,
            "usage: vexilor-slcan [--bus hs|ms|sw] [--link PATH] [--port COMn]\n"
            "Serves a CAN bus of the interface as an SLCAN device on a pseudo-terminal,\n"
            "prints the terminal's path and runs until Ctrl-C or SIGTERM.\n"
            "  --bus   hs (500 kbit/s, default), ms (125 kbit/s) or sw (33.3 kbit/s)\n"
            "  --link  place a symlink to the terminal at PATH\n"
            "  --port  the interface's port (default: the library searches)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    SlcanOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        if (i + 1 >= argc || (arg != "--bus" && arg != "--link" && arg != "--port")) {
            Usage(stderr);
            return 2;
        }
        const std::string value = argv[++i];
        (arg == "--bus" ? options.bus : arg == "--link" ? options.link : options.port) = value;
    }
    if (!SlcanBusKnown(options.bus)) {
        Usage(stderr);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    // The library's port reads go on; the bridge's own wait sees the stop.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return RunSlcanBridge(options, &g_stop);
}
