/*
 * Holds the hook WaitPoint calls; while null, WaitPoint returns true.
 */
#include "link/wait_point.h"

WAIT_POINT_HOOK WaitPointHook = nullptr;
