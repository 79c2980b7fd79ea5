// What the interface's bus ports need from the interface: the way to the
// host (a message about something that happened at a bus time, stamped with
// that time) and the interface's options.
#pragma once

#include <stdint.h>

#include "sim/message.h"

namespace sim {

class HostLink {
public:
    virtual ~HostLink() = default;
    // `bus_frame`: a received frame, which is lost (and reported as an
    // overflow of its device) while the interface's buffer toward the host
    // is full.
    virtual void to_host(Message msg, uint64_t at_us, bool bus_frame) = 0;
    virtual bool loopback_on() const = 0;
    virtual bool bus_errors_on() const = 0;
    virtual bool auto_suspend_on() const = 0;
};

}  // namespace sim
