/*
 * Implements the info command. It opens a session and reads the firmware, library and API
 * versions, then the battery voltage, programming voltage and board revision through PassThruIoctl
 * on the device ID. The first call that fails ends the command with that call's exit status. It
 * then splits the session's port name into its --port form and the device path, and prints either
 * aligned text lines or one JSON object.
 */
#include "cli/info.h"

#include <stdio.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/session.h"

namespace {

constexpr size_t kVersionTextSize = 80;
// Below this the programming-voltage output counts as off: what an open
// output reads back is a few tens of millivolts at most.
constexpr unsigned long kProgVoltageOnMv = 1000;
constexpr unsigned long kMvPerVolt = 1000;

struct InfoOptions {
    std::string port;
    bool json = false;
};

// Millivolts as volts with two decimals, truncated rather than rounded: 12345 mv gives 12345/1000
// = 12 and 345/10 = 34, so "12.34 V".
std::string Volts(unsigned long mv)
{
    char text[32];
    snprintf(text, sizeof text, "%lu.%02lu V", mv / kMvPerVolt, mv % kMvPerVolt / 10);
    return text;
}

int Run(const InfoOptions& o)
{
    Session s;
    int rc = s.Open(o.port);
    if (rc != EXIT_OK) return rc;
    // The buffers start empty and are sized for the version strings PassThruReadVersion writes.
    char firmware[kVersionTextSize] = "", library[kVersionTextSize] = "", api[kVersionTextSize] = "";
    rc = Session::Check("PassThruReadVersion",
                        PassThruReadVersion(s.device(), firmware, library, api));
    if (rc != EXIT_OK) return rc;
    // The interface's own readings take the device ID as their channel.
    unsigned long battery = 0, prog = 0;
    rc = Session::Check("PassThruIoctl(READ_VBATT)", PassThruIoctl(s.device(), READ_VBATT, nullptr, &battery));
    if (rc != EXIT_OK) return rc;
    rc = Session::Check("PassThruIoctl(READ_PROG_VOLTAGE)",
                        PassThruIoctl(s.device(), READ_PROG_VOLTAGE, nullptr, &prog));
    if (rc != EXIT_OK) return rc;
    unsigned long revision = 0;
    rc = Session::Check("PassThruIoctl(READ_BOARD_REVISION)",
                        PassThruIoctl(s.device(), READ_BOARD_REVISION, nullptr, &revision));
    if (rc != EXIT_OK) return rc;
    // JSON reports both the on/off verdict and the raw millivolts, so a reader can apply a
    // different threshold.
    bool prog_on = prog >= kProgVoltageOnMv;
    // "COM3", "COM3 (/dev/ttyUSB0)" or "/dev/ttyUSB0": the port as --port
    // names it, and the device behind it where there is one.
    const std::string shown = s.PortName();
    std::string port = shown, path;
    const size_t open = shown.find(" (");
    // Worked example: for "COM3 (/dev/ttyUSB0)" (19 characters), open is 4, so port becomes "COM3"
    // and path becomes substr(6, 19 - 4 - 3 = 12), which is "/dev/ttyUSB0".
    if (shown.compare(0, 3, "COM") == 0 && open != std::string::npos && shown.back() == ')') {
        port = shown.substr(0, open);
        path = shown.substr(open + 2, shown.size() - open - 3);
    } else if (!shown.empty() && shown[0] == '/') {
        path = shown;
    }

    if (o.json) {
        nlohmann::json j = {
            {"port", port},
            {"firmware", firmware},
            {"library", library},
            {"api", api},
            {"board_revision", revision},
            {"battery_mv", battery},
            {"programming_voltage", prog_on ? "on" : "off"},
            {"programming_voltage_mv", prog},
        };
        // The path key appears only when a device is known; the text form prints the whole shown
        // name instead.
        if (!path.empty()) j["path"] = path;
        printf("%s\n", j.dump().c_str());
    } else {
        printf("interface            %s\n", shown.c_str());
        printf("firmware             %s\n", firmware);
        printf("library              %s\n", library);
        printf("API                  %s\n", api);
        printf("board revision       %lu\n", revision);
        printf("battery              %s\n", Volts(battery).c_str());
        printf("programming voltage  %s (%s)\n", prog_on ? "on" : "off", Volts(prog).c_str());
    }
    return EXIT_OK;
}

}  // namespace

Command AddInfoCommand(CLI::App& tool)
{
    auto o = std::make_shared<InfoOptions>();
    CLI::App* app = tool.add_subcommand("info", "Find the interface and print its versions, board revision and voltages");
    AddPortOption(app, &o->port);
    app->add_flag("--json", o->json, "print one JSON object");
    // The options sit in a shared_ptr so that the fields CLI11 writes during parsing stay alive
    // until the returned lambda runs them.
    return {app, [o] { return Run(*o); }};
}
