// A simulated interface on a fake COM port: the device model of sim/ wired to
// the fake platform as the port's peer. One line puts an interface on a port:
//
//     sim::Device& dev = fake::attach_interface(7);            // 53.60, revision 2
//     sim::Options o; o.major = 53; o.minor = 61;
//     sim::Device& dev2 = fake::attach_interface(8, o);
//
// The model runs on the fake platform's virtual clock. When a fault makes the
// model's port vanish, the adapter removes the fake port (fake::remove_port),
// so the host's later calls on it fail as on an unplugged cable.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "sim/device.h"
#include "tests/support/fake_platform.h"

namespace fake {

class SimPort : public PortPeer {
public:
    SimPort(unsigned com_port, const sim::Options& options);
    // The model reads the caller's options, kept unchanged while it lives.
    SimPort(unsigned com_port, std::shared_ptr<const sim::Options> options);
    sim::Device& device() { return device_; }
    unsigned com_port() const { return com_port_; }

    void host_wrote(const uint8_t* bytes, size_t count, uint32_t now_ms) override;
    size_t device_output(uint8_t* out, size_t max, uint32_t now_ms) override;
    bool next_output(uint32_t now_ms, uint32_t* wait_ms) override;
    // Removes the fake port once the model has vanished.
    void check_vanished();

private:

    unsigned com_port_;
    sim::Device device_;
    bool removed_ = false;
};

// Adds COM `com_port` to the fake platform with an interface on it and
// returns the model. The adapter lives until the process ends (each test runs
// in its own process); attaching again to the same number replaces the peer.
sim::Device& attach_interface(unsigned com_port, const sim::Options& options = sim::Options());
// The adapter of the latest attach_interface on that port, or null.
SimPort* sim_port(unsigned com_port);
// The interface on that port is unplugged now: the model vanishes and the
// port with it. (A vanish fault takes effect at the host's next call.)
void unplug_interface(unsigned com_port);

}  // namespace fake
