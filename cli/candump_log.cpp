/*
 * Writes candump log lines to a file and keeps one failure flag, which Flush and Close report.
 * InterfaceClock carries a wrapping stamp counter onto host time: Fix sets the offset and the
 * starting stamp, and ToHost adds the offset and the wraps counted so far.
 */
#include "cli/candump_log.h"

#include <errno.h>
#include <string.h>

#include <chrono>

uint64_t HostEpochUs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CandumpLog::~CandumpLog() { Close(); }

bool CandumpLog::Open(const std::string& path, std::string* error)
{
    // Opening again closes any earlier file first.
    Close();
    file_ = fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    // The failure flag is reset only here, so a new file starts with no errors.
    failed_ = false;
    return true;
}

void CandumpLog::Write(uint64_t epoch_us, const char* bus, const CanFrame& frame)
{
    if (file_ == nullptr) return;
    // A failed write is only recorded here; Flush or Close reports it.
    if (fprintf(file_, "%s\n", CandumpLine(epoch_us, bus, frame).c_str()) < 0) failed_ = true;
}

bool CandumpLog::Flush()
{
    if (file_ != nullptr && fflush(file_) != 0) failed_ = true;
    return !failed_;
}

bool CandumpLog::Close()
{
    if (file_ == nullptr) return !failed_;
    Flush();
    if (fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

void InterfaceClock::Fix(uint64_t host_us, uint64_t stamp_us)
{
    fixed_ = true;
    wraps_us_ = 0;
    last_stamp_ = stamp_us;
    offset_us_ = (int64_t)host_us - (int64_t)stamp_us;
}

uint64_t InterfaceClock::ToHost(uint64_t stamp_us)
{
    // For example, with wrap 1000, last 990 and stamp 5, the gap of 985 is over 500, so a wrap is
    // counted and the time is 1005 plus the offset.
    if (stamp_us < last_stamp_ && last_stamp_ - stamp_us > wrap_us_ / 2) wraps_us_ += wrap_us_;
    // A stamp from just before a wrap, after it: counted in the range before.
    else if (stamp_us > last_stamp_ && stamp_us - last_stamp_ > wrap_us_ / 2 && wraps_us_ >= wrap_us_) {
        const int64_t t = offset_us_ + (int64_t)(wraps_us_ - wrap_us_ + stamp_us);
        // Host times that come out negative are clamped to 0.
        return t < 0 ? 0 : (uint64_t)t;
    }
    last_stamp_ = stamp_us;
    const int64_t t = offset_us_ + (int64_t)(wraps_us_ + stamp_us);
    return t < 0 ? 0 : (uint64_t)t;
}
