/*
 * Implements Session around the 04.04 calls. Open and Connect set flags only when the library
 * succeeds, and Close gives back just what those flags show is held, channel before device,
 * clearing each flag. So Close may run more than once, and the destructor calling it again does
 * nothing. Check turns a library status into an exit status and reports failures; PortName asks
 * the device for its port name and falls back to its ID.
 */
#include "cli/session.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "cli/exit_status.h"
#include "cli/status.h"

namespace {

// A device path (PATH_MAX) and the COM name before it.
constexpr size_t kPortNameSize = 4096 + 32;

}  // namespace

int Session::Check(const std::string& call, long status)
{
    // Success gives EXIT_OK without any output.
    return status == STATUS_NOERROR ? (int)EXIT_OK : ReportFailure(call, status);
}

int Session::Open(const std::string& port)
{
    // The library takes a name it may not change: a copy of any length.
    std::vector<char> name(port.begin(), port.end());
    name.push_back('\0');
    // An empty port passes a null name, so the library finds the interface by its own discovery.
    long status = PassThruOpen(port.empty() ? nullptr : name.data(), &device_);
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
        // 96 bytes holds this text even with the longest 64-bit values.
        snprintf(call, sizeof call, "PassThruConnect(protocol 0x%lX, %lu bit/s)", protocol, rate);
        return Check(call, status);
    }
    connected_ = true;
    return EXIT_OK;
}

void Session::Close()
{
    if (connected_) {
        // A failure here is reported but does not stop the device from being closed, and the flag
        // is cleared either way.
        Check("PassThruDisconnect", PassThruDisconnect(channel_));
        connected_ = false;
    }
    if (open_) {
        Check("PassThruClose", PassThruClose(device_));
        open_ = false;
    }
}

std::string Session::PortName() const
{
    std::vector<unsigned char> text(kPortNameSize, 0);
    SBYTE_ARRAY bytes = {(unsigned long)text.size(), text.data()};
    // The buffer starts zero-filled, and its last byte must still be zero, so a name that filled
    // it with no terminator is never read past its end. Otherwise the name is "COM" and the device
    // ID: device 3 gives "COM3".
    if (PassThruIoctl(device_, READ_PORT_NAME, nullptr, &bytes) == STATUS_NOERROR && text.back() == '\0')
        return std::string((const char*)text.data());
    return "COM" + std::to_string(device_);
}
