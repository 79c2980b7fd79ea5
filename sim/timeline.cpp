// The event queue of the simulated time.
#include "sim/timeline.h"

namespace sim {

void Timeline::schedule(uint64_t at_us, TimedNode* node, uint32_t tag)
{
    // A past time is moved to now, so time never runs backward.
    if (at_us < now_us_) at_us = now_us_;
    queue_.push(Event{at_us, seq_++, node, tag});
}

void Timeline::run_until(uint64_t t_us)
{
    // Events that handlers schedule at or before t_us also run in this same call.
    while (!queue_.empty() && queue_.top().at_us <= t_us) {
        Event e = queue_.top();
        queue_.pop();
        if (e.at_us > now_us_) now_us_ = e.at_us;
        ++events_run_;
        e.node->on_timer(e.tag, e.at_us);
    }
    if (t_us > now_us_) now_us_ = t_us;
}

bool Timeline::next(uint64_t* at_us) const
{
    if (queue_.empty()) return false;
    *at_us = queue_.top().at_us;
    return true;
}

}  // namespace sim
