// The interface as a command uses it through the 04.04 front end: opened on
// a named port or by the library's own discovery, at most one channel, and
// both given back when the object goes (channel disconnected, device
// closed), also after a failure or an interrupt. Every failed call is
// reported on stderr with the library's text; the methods return the exit
// status it leads to (EXIT_OK on success).
#pragma once

#include <string>

#include "cli/passthru_msg.h"
#include "include/j2534_0404.h"

class Session {
public:
    Session() = default;
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // `port` "COM3" or a device path, or "" for every port.
    int Open(const std::string& port);
    int Connect(unsigned long protocol, unsigned long flags, unsigned long rate);
    // Disconnects the channel and closes the device, if open.
    void Close();

    unsigned long device() const { return device_; }
    // The open port as the library names it ("COM3", "COM3 (/dev/ttyUSB0)",
    // "/dev/ttyUSB0"); "COMn" of the device ID where the library does not say.
    std::string PortName() const;
    unsigned long channel() const { return channel_; }

    // Runs a call of the library and reports it when it fails.
    static int Check(const std::string& call, long status);

private:
    bool open_ = false;
    bool connected_ = false;
    unsigned long device_ = 0;
    unsigned long channel_ = 0;
};
