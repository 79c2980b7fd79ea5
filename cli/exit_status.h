// The exit statuses of vexilor, as the README lists them.
#pragma once

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_OTHER_FAILURE = 1,     // a call failed for another reason
    EXIT_BAD_ARGUMENTS = 2,     // refused before the interface was opened
    EXIT_NOT_FOUND = 3,         // no interface answered (ERR_DEVICE_NOT_CONNECTED)
    EXIT_TIMEOUT = 4,           // no answer in time (ERR_TIMEOUT, or none from the ECU)
    EXIT_NEGATIVE_ANSWER = 5,   // the ECU answered 7F
};
