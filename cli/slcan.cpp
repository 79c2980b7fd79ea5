/*
 * Adds the "slcan" command to the command-line tool. The options are kept in a shared SlcanOptions
 * that the run callback also holds, so CLI11 can fill them in during parsing and Run can read them
 * later. Run makes SIGINT and SIGTERM set g_stop, calls the bridge, and turns its result into the
 * tool's exit status.
 */
#include "cli/slcan.h"

#include <signal.h>
#include <string.h>

#include <memory>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/slcan/slcan_bridge.h"

namespace {

// The bridge polls this flag and stops once it is non-zero.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int Run(const SlcanOptions& options)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    // The library's port reads go on; the bridge's own wait sees the stop.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Ignoring SIGPIPE makes a write to a reader that has gone fail with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    return RunSlcanBridge(options, &g_stop) == 0 ? EXIT_OK : EXIT_OTHER_FAILURE;
}

}  // namespace

Command AddSlcanCommand(CLI::App& tool)
{
    // The lambda returned below holds this pointer, so the options outlive this function.
    auto o = std::make_shared<SlcanOptions>();
    CLI::App* app = tool.add_subcommand(
        "slcan", "Serve a CAN bus as an SLCAN device on a pseudo-terminal until Ctrl-C (prints its path)");
    app->add_option("--bus", o->bus, "hs (500 kbit/s, default), ms (125 kbit/s) or sw (33.3 kbit/s)")
        ->check(CLI::IsMember({"hs", "ms", "sw"}));
    app->add_option("--link", o->link, "place a symlink to the terminal at PATH");
    AddPortOption(app, &o->port);
    return {app, [o] { return Run(*o); }};
}
