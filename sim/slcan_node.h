// A node of the user's own on a simulated bus, reached as a serial-line CAN
// (SLCAN) device: the protocol's lines (slcan/slcan_codec.h, the codec the
// tool's bridge speaks) in, answers and the frames it hears out, no I/O (the
// program carries the bytes to and from a pseudo-terminal). It answers as
// `vexilor slcan` does: CR, z/Z for a frame sent with auto-poll on, V, N and
// F replies, the bell for anything refused (listen-only and remote frames,
// which the bus does not carry, a rate change or acceptance filter while
// open, a frame while closed). Open, it hears every frame of the bus at its
// rate that passes the acceptance code and mask (SJA1000 layout), and puts
// its frames on the bus one at a time like any controller. Lines it cannot
// hand over because the client does not read are lost, and F reports the
// data overrun.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim/bus.h"
#include "sim/fifo.h"
#include "slcan/slcan_codec.h"

namespace sim {

inline constexpr size_t SLCAN_OUT_LIMIT = 64 * 1024;   // bytes waiting for the client

class SlcanNode : public CanNode {
public:
    // `version`: the digits V answers (5360 for 53.60, as hex digits).
    SlcanNode(CanBus& bus, uint32_t rate, uint32_t version);
    // Bytes the client wrote.
    void input(const char* bytes, size_t count);
    // What the client has to read, taken.
    std::string take_output();
    bool pending_output() const { return !out_.empty(); }
    bool is_open() const { return open_; }

    void frame_received(const CanFrame& frame, uint64_t end_us) override;
    void frame_sent(const CanFrame& frame, uint64_t end_us) override;

private:
    void handle(const slcan::Command& cmd);
    void put(const char* text, size_t length);
    bool accepted(const CanFrame& frame) const;

    CanBus& bus_;
    uint32_t version_;
    slcan::LineBuffer line_;
    std::string out_;
    Fifo<CanFrame> queue_;
    bool open_ = false;
    bool auto_poll_ = false;
    bool stamps_ = false;
    uint32_t code_ = 0;
    uint32_t mask_ = 0xFFFFFFFF;
    uint32_t flags_ = 0;
};

}  // namespace sim
