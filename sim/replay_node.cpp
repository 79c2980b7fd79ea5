// Recorded frames at their times, one at a time on the bus.
#include "sim/replay_node.h"

namespace sim {

ReplayNode::ReplayNode(Timeline& timeline, CanBus& bus, const ReplayTrack& track, uint32_t rate, bool loop)
    : timeline_(timeline), bus_(bus), track_(track), loop_(loop)
{
    bit_rate = rate;
    const std::vector<ReplayFrame>& f = track_.frames;
    if (f.size() > 1) {
        const uint64_t span = f.back().at_us - f.front().at_us;
        loop_us_ = f.back().at_us + span / (f.size() - 1);
    } else if (!f.empty()) {
        loop_us_ = f.back().at_us;
    }
    if (loop_us_ == 0) loop_us_ = US_PER_MS;   // a pass takes some time, so a loop does not spin
    schedule_next();
}

// One event at a time: the next frame's start, its length before its end.
void ReplayNode::schedule_next()
{
    if (next_ >= track_.frames.size()) {
        if (!loop_ || track_.frames.empty()) return;
        next_ = 0;
        base_us_ += loop_us_;
    }
    const ReplayFrame& f = track_.frames[next_];
    const uint64_t end = base_us_ + f.at_us;
    const uint64_t length = can_frame_us(f.frame, bit_rate);
    timeline_.schedule(end > length ? end - length : 0, this, (uint32_t)next_);
    ++next_;
}

void ReplayNode::on_timer(uint32_t tag, uint64_t at_us)
{
    (void)at_us;
    queue_.push_back(track_.frames[tag].frame);
    if (queue_.size() == 1) bus_.submit(this, queue_.front());
    schedule_next();
}

void ReplayNode::frame_sent(const CanFrame& frame, uint64_t end_us)
{
    (void)frame;
    (void)end_us;
    ++sent_;
    queue_.pop_front();
    if (!queue_.empty()) bus_.submit(this, queue_.front());
}

}  // namespace sim
