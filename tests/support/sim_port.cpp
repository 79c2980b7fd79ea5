// The adapter between the fake platform's COM ports and the device model.
#include "tests/support/sim_port.h"

#include <deque>
#include <memory>

namespace fake {

namespace {

// Adapters stay alive for the whole process, as a port may keep a pointer to
// its peer after a test has moved on to another port.
std::deque<std::unique_ptr<SimPort>>& adapters()
{
    static std::deque<std::unique_ptr<SimPort>> all;
    return all;
}

}  // namespace

SimPort::SimPort(unsigned com_port, const sim::Options& options)
    : com_port_(com_port), device_(options)
{
}

SimPort::SimPort(unsigned com_port, std::shared_ptr<const sim::Options> options)
    : com_port_(com_port), device_(std::move(options))
{
}

void SimPort::host_wrote(const uint8_t* bytes, size_t count, uint32_t now_ms)
{
    device_.host_write(bytes, count, now_ms);
    check_vanished();
}

size_t SimPort::device_output(uint8_t* out, size_t max, uint32_t now_ms)
{
    size_t n = device_.read_output(out, max, now_ms);
    check_vanished();
    return n;
}

bool SimPort::next_output(uint32_t now_ms, uint32_t* wait_ms)
{
    return device_.next_event(now_ms, wait_ms);
}

void SimPort::check_vanished()
{
    if (device_.vanished() && !removed_) {
        removed_ = true;
        remove_port(com_port_);
    }
}

sim::Device& attach_interface(unsigned com_port, const sim::Options& options)
{
    adapters().push_back(std::make_unique<SimPort>(com_port, options));
    SimPort* port = adapters().back().get();
    add_port(com_port, port);
    return port->device();
}

SimPort* sim_port(unsigned com_port)
{
    for (auto it = adapters().rbegin(); it != adapters().rend(); ++it)
        if ((*it)->com_port() == com_port) return it->get();
    return nullptr;
}

void unplug_interface(unsigned com_port)
{
    if (SimPort* port = sim_port(com_port)) {
        port->device().unplug();
        port->check_vanished();
    }
}

}  // namespace fake
