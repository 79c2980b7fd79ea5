#include "cli/options.h"

#include <ctype.h>

#include "cli/bus.h"

void AddPortOption(CLI::App* app, std::string* port)
{
    app->add_option("--port", *port, "the interface's port (COMn); default: every port")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                bool ok = text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0);
                for (size_t i = 3; ok && i < text.size(); ++i) ok = isdigit((unsigned char)text[i]) != 0;
                return ok ? std::string() : "'" + text + "' is not a port COMn";
            },
            "COMn"));
}

void AddBusOptions(CLI::App* app, std::string* bus, long* rate)
{
    *bus = "hs";
    app->add_option("--bus", *bus, "the CAN bus: " + BusNames() + " (default hs)");
    app->add_option("--rate", *rate, "the bus's bit rate (default: 500000 hs, 125000 ms, 33300 sw)")
        ->check(CLI::NonNegativeNumber);
}
