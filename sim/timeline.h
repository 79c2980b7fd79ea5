// The simulated time of the vehicle and the interface's bus duties: a queue
// of timed events in microseconds. The interface's line clock (milliseconds)
// drives it: everything due up to the line's "now" runs in time order, so a
// bus frame, an ECU's answer or a periodic message happens at its own
// microsecond, whenever the host happens to look.
//
// Events carry a tag chosen by their node; a node that changes its mind
// ignores stale tags (by a generation count in the tag) instead of
// cancelling them.
#pragma once

#include <stdint.h>

#include <queue>
#include <vector>

namespace sim {

inline constexpr uint64_t US_PER_MS = 1000;

class TimedNode {
public:
    virtual ~TimedNode() = default;
    virtual void on_timer(uint32_t tag, uint64_t at_us) = 0;
};

class Timeline {
public:
    uint64_t now_us() const { return now_us_; }
    // An event at `at_us`; one in the past runs at the next run_until.
    void schedule(uint64_t at_us, TimedNode* node, uint32_t tag);
    // Runs every event due by `t_us` in time order (equal times in the
    // order they were scheduled), then sets the time to `t_us`.
    void run_until(uint64_t t_us);
    // Time of the earliest event; false when none is scheduled.
    bool next(uint64_t* at_us) const;
    uint64_t events_run() const { return events_run_; }

private:
    struct Event {
        uint64_t at_us;
        uint64_t seq;
        TimedNode* node;
        uint32_t tag;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const
        {
            return a.at_us != b.at_us ? a.at_us > b.at_us : a.seq > b.seq;
        }
    };
    std::priority_queue<Event, std::vector<Event>, Later> queue_;
    uint64_t now_us_ = 0;
    uint64_t seq_ = 0;
    uint64_t events_run_ = 0;
};

}  // namespace sim
