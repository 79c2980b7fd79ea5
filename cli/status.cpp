/*
 * Turns J2534 status codes into their names and into the tool's exit statuses, and writes one-line
 * failure reports to stderr that include the library's own error text.
 */
#include "cli/status.h"

#include <stdio.h>

#include "cli/exit_status.h"
#include "include/j2534_0404.h"

namespace {

// Indexed by the status code, 0x00 to 0x1A.
const char* const kStatusNames[] = {
    "STATUS_NOERROR", "ERR_NOT_SUPPORTED", "ERR_INVALID_CHANNEL_ID", "ERR_INVALID_PROTOCOL_ID",
    "ERR_NULL_PARAMETER", "ERR_INVALID_IOCTL_VALUE", "ERR_INVALID_FLAGS", "ERR_FAILED",
    "ERR_DEVICE_NOT_CONNECTED", "ERR_TIMEOUT", "ERR_INVALID_MSG", "ERR_INVALID_TIME_INTERVAL",
    "ERR_EXCEEDED_LIMIT", "ERR_INVALID_MSG_ID", "ERR_DEVICE_IN_USE", "ERR_INVALID_IOCTL_ID",
    "ERR_BUFFER_EMPTY", "ERR_BUFFER_FULL", "ERR_BUFFER_OVERFLOW", "ERR_PIN_INVALID",
    "ERR_CHANNEL_IN_USE", "ERR_MSG_PROTOCOL_ID", "ERR_INVALID_FILTER_ID", "ERR_NO_FLOW_CONTROL",
    "ERR_NOT_UNIQUE", "ERR_INVALID_BAUDRATE", "ERR_INVALID_DEVICE_ID",
};

constexpr size_t kErrorTextSize = 80;   // what SAE J2534 prescribes for PassThruGetLastError

}  // namespace

std::string StatusName(long status)
{
    // Codes from 0 up to the table's size are looked up by index, so 0x19 gives
    // "ERR_INVALID_BAUDRATE". Any other code, negative ones included, is printed in hex, so 0x30
    // gives "status 0x30".
    if (status >= 0 && status < (long)(sizeof kStatusNames / sizeof kStatusNames[0]))
        return kStatusNames[status];
    char text[32];
    snprintf(text, sizeof text, "status 0x%lX", (unsigned long)status);
    return text;
}

int ExitStatusOf(long status)
{
    // Only these three statuses have exit statuses of their own; every other code leads to
    // EXIT_OTHER_FAILURE.
    switch (status) {
    case STATUS_NOERROR: return EXIT_OK;
    case ERR_DEVICE_NOT_CONNECTED: return EXIT_NOT_FOUND;
    case ERR_TIMEOUT: return EXIT_TIMEOUT;
    default: return EXIT_OTHER_FAILURE;
    }
}

int ReportFailure(const std::string& call, long status)
{
    char text[kErrorTextSize] = "";
    // If the library cannot supply its text, the buffer is emptied, so the report prints "(no
    // text)".
    if (PassThruGetLastError(text) != STATUS_NOERROR)
        text[0] = '\0';
    fprintf(stderr, "vexilor: %s failed: %s: %s\n", call.c_str(), StatusName(status).c_str(),
            text[0] ? text : "(no text)");
    return ExitStatusOf(status);
}

int ReportError(const std::string& text, int exit_status)
{
    fprintf(stderr, "vexilor: %s\n", text.c_str());
    return exit_status;
}
