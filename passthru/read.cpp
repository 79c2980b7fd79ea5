// Reading vehicle messages.
#include "passthru/read.h"

uint8_t TimestampMsec = 0;
