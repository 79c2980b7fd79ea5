// Fuzz target of the Vector ASC reader (sim/asc_log.h): the input is the text
// of an ASC file. Checked: the frames and the refusal as log_fuzz_check.h
// says; the frames read, written out again as python-can's ASC writer writes
// them (hex base, a header, a trigger block), read back the same; and the
// recording made of them.
#include <stdio.h>

#include "sim/asc_log.h"
#include "tests/fuzz/log_fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text((const char*)data, size);
    std::vector<sim::LogFrame> frames;
    sim::LogError error;
    const bool ok = sim::read_asc_log(text, &frames, &error);
    fuzzlog::CheckRead(text, ok, frames, error);
    if (!ok) return 0;

    std::string again = "date Mon Dec 14 06:12:01.123 pm 2026\nbase hex  timestamps absolute\n"
                        "internal events logged\nBegin Triggerblock Mon Dec 14 06:12:01.123 pm 2026\n"
                        " 0.000000 Start of measurement\n";
    for (const sim::LogFrame& f : frames) {
        // The channel as read, which may be any number of digits, between
        // the fixed-size fields.
        char line[64];
        int n = snprintf(line, sizeof line, "%llu.%06llu ", (unsigned long long)(f.time_us / 1000000),
                         (unsigned long long)(f.time_us % 1000000));
        fuzzlog::Check(n > 0 && (size_t)n < sizeof line);
        again += line;
        again += f.channel;
        n = snprintf(line, sizeof line, "  %X%s  Rx   d %u", (unsigned)f.frame.id, f.frame.ext ? "x" : "",
                     (unsigned)f.frame.len);
        fuzzlog::Check(n > 0 && (size_t)n < sizeof line);
        again += line;
        for (size_t j = 0; j < f.frame.len; ++j) {
            snprintf(line, sizeof line, " %02X", f.frame.data[j]);
            again += line;
        }
        again += "\n";
    }
    again += "End TriggerBlock\n";
    std::vector<sim::LogFrame> back;
    fuzzlog::Check(sim::read_asc_log(again, &back, &error));
    fuzzlog::CheckSameFrames(frames, back);
    fuzzlog::CheckRecording(frames);
    return 0;
}
