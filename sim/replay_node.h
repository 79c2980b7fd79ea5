// The recorded traffic of one bus played again: every frame of a recording
// that is not part of a diagnostic exchange (sim/recording.h), each ending on
// the bus at its recorded offset from the recording's start, unless the bus
// is busy then (it waits, as the sender's controller would). With `loop` the
// recording starts again after its last frame, one mean frame interval
// later, for ever.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/fifo.h"
#include "sim/timeline.h"

namespace sim {

struct ReplayFrame {
    uint64_t at_us = 0;   // end of the frame, from the recording's start
    CanFrame frame;
};

struct ReplayTrack {
    std::string bus = "hs";
    std::vector<ReplayFrame> frames;   // in time order
};

class ReplayNode : public CanNode, public TimedNode {
public:
    // `track` is kept by reference and must outlive the node.
    ReplayNode(Timeline& timeline, CanBus& bus, const ReplayTrack& track, uint32_t rate, bool loop);
    void frame_received(const CanFrame&, uint64_t) override {}
    void frame_sent(const CanFrame& frame, uint64_t end_us) override;
    void on_timer(uint32_t tag, uint64_t at_us) override;
    uint64_t sent() const { return sent_; }

private:
    void schedule_next();

    Timeline& timeline_;
    CanBus& bus_;
    const ReplayTrack& track_;
    bool loop_;
    uint64_t loop_us_ = 0;      // length of one pass
    uint64_t base_us_ = 0;      // start of the current pass
    size_t next_ = 0;           // the next frame to schedule
    Fifo<CanFrame> queue_;
    uint64_t sent_ = 0;
};

}  // namespace sim
