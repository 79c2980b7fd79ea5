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

void SetMessage(PASSTHRU_MSG* msg, unsigned long protocol, unsigned long tx_flags,
                const unsigned char* bytes, size_t count)
{
    memset(msg, 0, sizeof *msg);
    msg->ProtocolID = protocol;
    msg->TxFlags = tx_flags;
    if (count > sizeof msg->Data) count = sizeof msg->Data;
    if (count > 0) memcpy(msg->Data, bytes, count);
    msg->DataSize = count;
}

unsigned long MessageId(const PASSTHRU_MSG& msg)
{
    if (msg.DataSize < CAN_ID_BYTES) return 0;
    return (unsigned long)msg.Data[0] << 24 | (unsigned long)msg.Data[1] << 16 |
           (unsigned long)msg.Data[2] << 8 | msg.Data[3];
}
