#include "cli/options.h"

#include <ctype.h>

#include "cli/bus.h"

namespace {

// The largest COM number: the library takes the number as a signed 32-bit one.
constexpr unsigned long long kMaxComNumber = 0x7FFFFFFFull;
// A device path and its terminator (PATH_MAX).
constexpr size_t kPathSize = 4096;

// "COMn" (COM in any case, n decimal from 1 without a leading zero, which the
// library would read as octal) becomes "COMn" as the library takes it; on
// Linux a device path stays as it is. Otherwise the reason it is refused.
std::string CheckPort(std::string& text)
{
#ifndef _WIN32
    if (!text.empty() && text[0] == '/') {
        if (text.size() >= kPathSize) return "the port's path is longer than " + std::to_string(kPathSize - 1) + " characters";
        return std::string();
    }
    const char* kinds = "a port COMn (n from 1, no leading 0) or a device path such as /dev/ttyUSB0";
#else
    const char* kinds = "a port COMn (n from 1, no leading 0)";
#endif
    bool ok = text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0) &&
              text[3] >= '1' && text[3] <= '9';
    unsigned long long number = 0;
    for (size_t i = 3; ok && i < text.size(); ++i) {
        ok = isdigit((unsigned char)text[i]) != 0;
        number = number * 10 + (unsigned long long)(text[i] - '0');
        ok = ok && number <= kMaxComNumber;
    }
    if (!ok) return "'" + text + "' is not " + kinds;
    text = "COM" + text.substr(3);
    return std::string();
}

}  // namespace

void AddPortOption(CLI::App* app, std::string* port)
{
#ifndef _WIN32
    const char* help = "the interface's port: COMn or a device path (/dev/ttyUSB0); default: every port";
#else
    const char* help = "the interface's port (COMn); default: every port";
#endif
    app->add_option("--port", *port, help)->check(CLI::Validator(CheckPort, "PORT"));
}

void AddBusOptions(CLI::App* app, std::string* bus, long* rate)
{
    *bus = "hs";
    app->add_option("--bus", *bus, "the CAN bus: " + BusNames() + " (default hs)");
    app->add_option("--rate", *rate, "the bus's bit rate (default: 500000 hs, 125000 ms, 33300 sw)")
        ->check(CLI::NonNegativeNumber);
}
