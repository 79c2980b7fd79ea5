// The controls of PassThruIoctl beside configuration and buffer clearing.
#include "passthru/ioctl.h"

int32_t IoctlControl(uint32_t, uint32_t, void*, void*)
{
    return IOCTL_NOT_HANDLED;
}
