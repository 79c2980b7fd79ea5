// The J2534 status codes by name, and the one-line report of a failed call:
// what failed, the status name and the library's own text.
#pragma once

#include <string>

// "ERR_INVALID_BAUDRATE" for 0x19; "status 0x.." for a code without a name.
std::string StatusName(long status);

// The exit status a failed call's status leads to.
int ExitStatusOf(long status);

// Writes "vexilor: <call> failed: <STATUS_NAME>: <PassThruGetLastError text>"
// on stderr and returns ExitStatusOf(status).
int ReportFailure(const std::string& call, long status);

// "vexilor: <text>" on stderr; returns `exit_status`.
int ReportError(const std::string& text, int exit_status);
