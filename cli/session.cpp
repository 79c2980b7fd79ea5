#include "cli/session.h"

#include <stdio.h>
#include <string.h>

#include "cli/exit_status.h"
#include "cli/status.h"

int Session::Check(const std::string& call, long status)
{
    return status == STATUS_NOERROR ? (int)EXIT_OK : ReportFailure(call, status);
}

int Session::Open(const std::string& port)
{
    char name[64] = "";
    snprintf(name, sizeof name, "%s", port.c_str());
    long status = PassThruOpen(port.empty() ? nullptr : name, &device_);
    if (status != STATUS_NOERROR)
        return Check("PassThruOpen(" + (port.empty() ? std::string("any port") : port) + ")", status);
    open_ = true;
    return EXIT_OK;
}

int Session::Connect(unsigned long protocol, unsigned long flags, unsigned long rate)
{
    long status = PassThruConnect(device_, protocol, flags, rate, &channel_);
    if (status != STATUS_NOERROR) {
        char call[96];
        snprintf(call, sizeof call, "PassThruConnect(protocol 0x%lX, %lu bit/s)", protocol, rate);
        return Check(call, status);
    }
    connected_ = true;
    return EXIT_OK;
}

void Session::Close()
{
    if (connected_) {
        Check("PassThruDisconnect", PassThruDisconnect(channel_));
        connected_ = false;
    }
    if (open_) {
        Check("PassThruClose", PassThruClose(device_));
        open_ = false;
    }
}
