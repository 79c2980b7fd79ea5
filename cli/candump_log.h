// The candump log file that `vexilor monitor --log` and `vexilor trace --log`
// write, the form candump -L, canplayer and python-can's .log reader use:
// "(epoch.usec) IFACE ID#DATA", one frame a line, the buses named hs, ms and
// sw. Also the clock that puts the interface's time stamps on the host's.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "cli/can_frame.h"

// Microseconds since 1970 on the host's clock, now.
uint64_t HostEpochUs();

class CandumpLog {
public:
    CandumpLog() = default;
    ~CandumpLog();
    CandumpLog(const CandumpLog&) = delete;
    CandumpLog& operator=(const CandumpLog&) = delete;

    // Creates (or empties) the file. False with `error`.
    bool Open(const std::string& path, std::string* error);
    bool is_open() const { return file_ != nullptr; }
    void Write(uint64_t epoch_us, const char* bus, const CanFrame& frame);
    // Puts what was written into the file; false when a write failed.
    bool Flush();
    // Flushes and closes; false when a write failed.
    bool Close();

private:
    FILE* file_ = nullptr;
    bool failed_ = false;
};

// An interface's time stamps, a counter of microseconds that wraps after
// `wrap_us`, on the host's clock: the offset is fixed once, from one stamp
// and the host's time it belongs to, and counted wraps keep the times going
// on after the counter starts again.
class InterfaceClock {
public:
    explicit InterfaceClock(uint64_t wrap_us) : wrap_us_(wrap_us) {}
    bool fixed() const { return fixed_; }
    // The stamp `stamp_us` was taken at the host's `host_us`.
    void Fix(uint64_t host_us, uint64_t stamp_us);
    // Forgets the offset (the interface's counter started again).
    void Unfix() { fixed_ = false; }
    // The host's time of a stamp; a stamp more than half the counter's range
    // below the last one is taken as after a wrap.
    uint64_t ToHost(uint64_t stamp_us);

private:
    uint64_t wrap_us_;
    bool fixed_ = false;
    int64_t offset_us_ = 0;   // host time minus the unwrapped stamp
    uint64_t last_stamp_ = 0;
    uint64_t wraps_us_ = 0;   // the counter's range times the wraps seen
};
