// What the log readers' fuzz targets (candump_log_fuzz.cpp, asc_log_fuzz.cpp)
// check alike: the frames a reader gave are frames a bus carries, their line
// numbers rise within the text, a refusal names a line of the text and says
// what was wrong; and the recording made of the frames (every channel taken
// as hs) accounts for every frame once, as replayed or as part of a recorded
// ECU's exchanges, whose requests and answers ISO 15765 can carry.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/log_frame.h"
#include "sim/recording.h"

namespace fuzzlog {

inline void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

inline size_t LineCount(const std::string& text)
{
    size_t n = 1;
    for (char c : text) n += c == '\n';
    return n;
}

inline void CheckRead(const std::string& text, bool ok, const std::vector<sim::LogFrame>& frames,
                      const sim::LogError& error)
{
    const size_t lines = LineCount(text);
    if (!ok) {
        Check(error.line >= 1 && error.line <= lines && !error.what.empty());
        return;
    }
    size_t last = 0;
    for (const sim::LogFrame& f : frames) {
        Check(f.line > last && f.line <= lines);
        last = f.line;
        Check(f.frame.len <= sim::CAN_MAX_DATA);
        Check(f.frame.id <= (f.frame.ext ? sim::CAN_EXT_ID_MASK : sim::CAN_STD_ID_MASK));
        Check(!f.channel.empty());
    }
}

// The frames read back from what was written of `frames`: the same, with
// their times and channels.
inline void CheckSameFrames(const std::vector<sim::LogFrame>& frames, const std::vector<sim::LogFrame>& back)
{
    Check(back.size() == frames.size());
    for (size_t i = 0; i < back.size(); ++i) {
        const sim::CanFrame &a = frames[i].frame, &b = back[i].frame;
        Check(back[i].time_us == frames[i].time_us && back[i].channel == frames[i].channel);
        Check(a.id == b.id && a.ext == b.ext && a.len == b.len);
        for (size_t j = 0; j < a.len; ++j) Check(a.data[j] == b.data[j]);
    }
}

inline void CheckRecording(const std::vector<sim::LogFrame>& frames)
{
    std::vector<sim::ReplayFrame> bus;
    for (const sim::LogFrame& f : frames) bus.push_back(sim::ReplayFrame{f.time_us, f.frame});
    sim::Recording r;
    sim::split_recording("hs", bus, &r);
    size_t replayed = 0;
    for (const sim::ReplayTrack& t : r.tracks) replayed += t.frames.size();
    Check(replayed <= bus.size());
    Check(r.ecus.empty() ? replayed == bus.size() : replayed < bus.size());
    for (const sim::RecordedEcuSpec& e : r.ecus) {
        Check(e.isotp.request_id != e.isotp.response_id || e.isotp.ext_addr);
        for (const sim::RecordedExchange& x : e.exchanges) {
            Check(!x.request.empty() && x.request.size() <= sim::ISOTP_MAX_PAYLOAD);
            for (const sim::RecordedAnswer& a : x.answers)
                Check(!a.payload.empty() && a.payload.size() <= sim::ISOTP_MAX_PAYLOAD);
        }
    }
}

}  // namespace fuzzlog
