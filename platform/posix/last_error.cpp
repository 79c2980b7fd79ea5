// GetLastError / SetLastError: the Windows error code of the most recent
// failing call of this layer. One thread uses the system, so one variable.
#include "platform/win32.h"

namespace {
DWORD last_error = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void) { return last_error; }

void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }
