// Fuzz target of the candump log reader (sim/candump_log.h): the input is the
// text of a log file. Checked: the frames and the refusal as
// log_fuzz_check.h says; the frames read, written out again in candump form
// with their interfaces and microsecond time stamps, read back the same; and
// the recording made of them.
#include <stdio.h>

#include "sim/candump_log.h"
#include "tests/fuzz/log_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    std::vector<sim::LogFrame> frames;
    sim::LogError error;
    const bool ok = sim::read_candump_log(text, &frames, &error);
    fuzzlog::CheckRead(text, ok, frames, error);
    if (!ok) return 0;

    std::string again;
    for (const sim::LogFrame& f : frames) {
        char stamp[48];
        snprintf(stamp, sizeof stamp, "(%llu.%06llu) ", (unsigned long long)(f.time_us / 1000000),
                 (unsigned long long)(f.time_us % 1000000));
        again += stamp + f.channel + " " + sim::candump_text(f.frame) + "\n";
    }
    std::vector<sim::LogFrame> back;
    fuzzlog::Check(sim::read_candump_log(again, &back, &error));
    fuzzlog::CheckSameFrames(frames, back);
    fuzzlog::CheckRecording(frames);
    return 0;
}
