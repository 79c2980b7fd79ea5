// A fixture for exchanges with the vehicle: the interface model with the
// built-in vehicle (or a given one), the host's messages written at times on
// the virtual clock, and what came back: the frames on the buses (candump
// form, with the microsecond they ended) and the messages to the host
// ("dev_op flags_type timestamp | data", the time stamp as milliseconds and
// steps of 1/230 ms).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "sim/device.h"
#include "tests/sim/wire.h"

namespace busfix {

inline std::string us_text(uint64_t us)
{
    char b[32];
    snprintf(b, sizeof b, "%llu.%06llu", (unsigned long long)(us / 1000000), (unsigned long long)(us % 1000000));
    return b;
}

class Vehicle {
public:
    explicit Vehicle(const sim::Options& options = sim::Options()) : dev(options)
    {
        dev.set_bus_trace([this](const std::string& bus, const std::string& text, uint64_t end_us) {
            frames.push_back(us_text(end_us) + " " + bus + " " + text);
        });
    }
    void host(const std::vector<uint8_t>& bytes, uint32_t at_ms) { dev.host_write(bytes, at_ms); }
    // Runs the clock to `ms` and returns the messages that reached the host.
    std::vector<std::string> run(uint32_t ms)
    {
        std::vector<uint8_t> out = dev.take_output(ms);
        std::vector<std::string> msgs;
        size_t pos = 0;
        while (pos + JMSG_HEADER_SIZE <= out.size()) {
            size_t size = out[pos + 1];
            char head[48];
            snprintf(head, sizeof head, "%02X %02X %u+%u |", out[pos + 2], out[pos + 3],
                     (out[pos + 4] << 16) | (out[pos + 5] << 8) | out[pos + 6], out[pos + 7]);
            std::string s = head;
            for (size_t i = 0; i < size && pos + JMSG_HEADER_SIZE + i < out.size(); ++i) {
                char b[4];
                snprintf(b, sizeof b, " %02X", out[pos + JMSG_HEADER_SIZE + i]);
                s += b;
            }
            msgs.push_back(s);
            pos += JMSG_HEADER_SIZE + size;
        }
        return msgs;
    }
    std::vector<std::string> take_frames()
    {
        std::vector<std::string> f;
        f.swap(frames);
        return f;
    }

    sim::Device dev;
    std::vector<std::string> frames;
};

// Host messages.
inline std::vector<uint8_t> start(uint8_t device) { return wire::msg(device, JMSG_OBJ_DATA); }
// A filter slot: mask, pattern, flow control (empty: none), as the host sends it.
inline std::vector<uint8_t> filter(uint8_t device, uint8_t slot, const std::string& mask, const std::string& pattern,
                                   const std::string& flow = "", bool ext29 = false)
{
    using wire::operator+;
    const uint8_t flag = ext29 ? JMSG_FLAG_29BIT : 0;
    const uint8_t op = (uint8_t)(device | JMSG_DEV_WRITE);
    return wire::msg(op, (uint8_t)(JMSG_OBJ_MASK | flag), wire::hex(mask), slot) +
           wire::msg(op, (uint8_t)(JMSG_OBJ_PATTERN | flag), wire::hex(pattern), slot) +
           wire::msg(op, (uint8_t)(JMSG_OBJ_FLOW_CONTROL | (flow.empty() ? 0 : flag)), wire::hex(flow), slot);
}
inline std::vector<uint8_t> tx(uint8_t device, const std::string& frame, uint8_t flags = 0, uint32_t allowance = 1000)
{
    return wire::msg((uint8_t)(device | JMSG_DEV_WRITE), (uint8_t)(JMSG_OBJ_TX_MSG | flags), wire::hex(frame), 0,
                     allowance);
}
// CAN_SETUP: rate, sample point 75, SJW 10, BS, STmin, BS_TX, STMIN_TX, WFT_MAX.
inline std::vector<uint8_t> can_setup(uint8_t device, uint32_t rate, uint8_t bs_tx = 0xFF, uint8_t stmin_tx = 0xFF,
                                      uint8_t wft_max = 0xFF)
{
    std::vector<uint8_t> r(16, 0);
    jmsg_put_le32(&r[0], rate);
    r[4] = 75;
    r[5] = 10;
    r[8] = bs_tx;
    r[9] = stmin_tx;
    r[10] = wft_max;
    return wire::msg((uint8_t)(device | JMSG_DEV_WRITE), JMSG_OBJ_SETUP, r);
}
inline const std::vector<uint8_t> LOOPBACK_ON = wire::msg(0xF3, JMSG_FLAG_LOOPBACK);
inline const std::vector<uint8_t> BUS_ERRORS_ON = wire::msg(0xF3, (uint8_t)((unsigned)JMSG_OBJ_SETUP | JMSG_FLAG_BUS_ERRORS));

}  // namespace busfix

namespace busfix {

// A node of the test's own on a bus: it sends the frames it is given and,
// when asked, answers every first frame it hears with a fixed frame.
class ScriptedNode : public sim::CanNode {
public:
    ScriptedNode(sim::CanBus& bus, uint32_t rate = 500000) : bus_(bus)
    {
        bit_rate = rate;
        bus_.attach(this);
    }
    void send(const sim::CanFrame& f) { bus_.submit(this, f); }
    void frame_received(const sim::CanFrame& f, uint64_t) override
    {
        ++heard;
        if (answer_first_frames && f.len > 0 && (f.data[0] & 0xF0) == 0x10) send(answer);
    }
    void frame_sent(const sim::CanFrame&, uint64_t) override {}

    bool answer_first_frames = false;
    sim::CanFrame answer;
    unsigned heard = 0;

private:
    sim::CanBus& bus_;
};

inline sim::CanFrame frame(uint32_t id, const std::string& data, bool ext = false)
{
    sim::CanFrame f;
    f.id = id;
    f.ext = ext;
    std::vector<uint8_t> d = wire::hex(data);
    f.len = (uint8_t)d.size();
    for (size_t i = 0; i < d.size() && i < sim::CAN_MAX_DATA; ++i) f.data[i] = d[i];
    return f;
}

}  // namespace busfix
