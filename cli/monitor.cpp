/*
 * Implements the monitor command. It validates the bus, rate and filters, opens the optional
 * candump log, connects a CAN channel and installs pass filters. It then reads batches of messages
 * in a loop, printing each received frame in candump form and, with --log, also writing it to the
 * log with host-clock times. The loop ends on Ctrl-C, after --count frames or after --seconds.
 * When stderr is a terminal, a status line with frame count, rate and overflows is refreshed about
 * every half second.
 */
#include "cli/monitor.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/bus.h"
#include "cli/can_frame.h"
#include "cli/candump_log.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/status.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kReadBatch = 64;      // messages per read
constexpr unsigned long kReadWaitMs = kInterruptSliceMs;   // a read's wait: how soon Ctrl-C is seen
constexpr double kStatusEverySeconds = 0.5;   // the status line's refresh
// The library's time stamps: microseconds in 32 bits.
constexpr uint64_t kStampWrapUs = 1ull << 32;

struct MonitorOptions {
    std::string port, bus;
    long rate = -1;   // the bus's default
    std::vector<std::string> filters;
    bool ext29 = false;
    unsigned long count = 0;
    double seconds = 0;
    std::string log;   // the frames also as a candump log
};

// A pass filter: frames whose identifier ANDed with the mask equals the pattern.
struct Filter {
    uint32_t pattern, mask;
    bool ext29;
};

// Parses "ID" or "ID/MASK". Without a mask, every bit of the identifier's width is compared, so
// the filter passes that one identifier only.
bool ParseFilter(const std::string& text, bool force29, Filter* f, std::string* error)
{
    size_t slash = text.find('/');
    std::string id = text.substr(0, slash);
    if (!ParseCanId(id, force29, &f->pattern, &f->ext29)) {
        *error = "filter '" + text + "': '" + id + "' is not a CAN identifier";
        return false;
    }
    f->mask = f->ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11;
    if (slash != std::string::npos) {
        bool mask29;
        // The mask is parsed with the identifier's width forced on it, and refused if it comes out
        // a different width.
        if (!ParseCanId(text.substr(slash + 1), f->ext29, &f->mask, &mask29) || mask29 != f->ext29) {
            *error = "filter '" + text + "': the mask is not an identifier of the same width";
            return false;
        }
    }
    return true;
}

// Both messages carry their value as four most-significant-first bytes. A 29-bit filter sets
// CAN_29BIT_ID so the interface applies it to extended identifiers.
int StartFilter(unsigned long channel, unsigned long protocol, const Filter& f)
{
    unsigned char mask[CAN_ID_BYTES], pattern[CAN_ID_BYTES];
    PutCanId(mask, f.mask);
    PutCanId(pattern, f.pattern);
    static PASSTHRU_MSG mask_msg, pattern_msg;
    unsigned long flags = f.ext29 ? CAN_29BIT_ID : 0;
    SetMessage(&mask_msg, protocol, flags, mask, sizeof mask);
    SetMessage(&pattern_msg, protocol, flags, pattern, sizeof pattern);
    unsigned long id = 0;
    return Session::Check("PassThruStartMsgFilter(PASS)",
                          PassThruStartMsgFilter(channel, PASS_FILTER, &mask_msg, &pattern_msg, nullptr, &id));
}

// Expects a message of at least CAN_ID_BYTES bytes, as the read loop checks. The identifier is cut
// to its width's bits and the data length is capped at CAN_MAX_DATA.
CanFrame FrameOf(const PASSTHRU_MSG& m)
{
    CanFrame f;
    f.ext29 = (m.RxStatus & CAN_29BIT_ID) != 0;
    f.id = (uint32_t)MessageId(m) & (f.ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11);
    size_t size = m.DataSize - CAN_ID_BYTES;
    f.size = (uint8_t)(size > CAN_MAX_DATA ? CAN_MAX_DATA : size);
    for (size_t i = 0; i < f.size; ++i) f.data[i] = m.Data[CAN_ID_BYTES + i];
    return f;
}

void ShowStatus(unsigned long frames, double rate, unsigned long overflows)
{
    fprintf(stderr, "\r%lu frames, %.0f frames/s, %lu overflows   ", frames, rate, overflows);
    fflush(stderr);
}

int Run(const MonitorOptions& o)
{
    const Bus* bus;
    unsigned long rate;
    std::string error;
    if (!CheckBusAndRate(o.bus, o.rate, &bus, &rate, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);
    std::vector<Filter> filters;
    for (const std::string& text : o.filters) {
        Filter f;
        if (!ParseFilter(text, o.ext29, &f, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);
        filters.push_back(f);
    }
    // Without a filter every frame passes: one filter for each identifier
    // width the channel takes.
    if (filters.empty()) {
        // A zero mask with a zero pattern matches every identifier of that width.
        filters.push_back({0, 0, true});
        // The 11-bit filter is added only when the channel also takes 11-bit frames, matching the
        // CAN_ID_BOTH passed to Connect.
        if (!o.ext29) filters.push_back({0, 0, false});
    }

    CandumpLog log;
    // The log is opened before the interface, so a bad path fails without touching the bus.
    if (!o.log.empty() && !log.Open(o.log, &error)) return ReportError(error, EXIT_OTHER_FAILURE);

    CatchInterrupt();
    Session s;
    int rc = s.Open(o.port);
    if (rc == EXIT_OK) rc = s.Connect(bus->can_protocol, o.ext29 ? CAN_29BIT_ID : CAN_ID_BOTH, rate);
    // The interface's clock starts again now, before a filter lets the first
    // frame through: its time stamps on the host's clock are this moment
    // plus the stamp.
    InterfaceClock clock(kStampWrapUs);
    // The timer is reset only when logging, because only the log needs host-clock times; the
    // console lines keep the interface's raw stamps.
    if (rc == EXIT_OK && log.is_open()) {
        rc = Session::Check("PassThruIoctl(RESET_TIMER)", PassThruIoctl(s.device(), RESET_TIMER, nullptr, nullptr));
        clock.Fix(HostEpochUs(), 0);
    }
    // Filters are started only if everything before succeeded; the first one that fails ends the
    // loop with its status.
    for (size_t i = 0; rc == EXIT_OK && i < filters.size(); ++i)
        rc = StartFilter(s.channel(), bus->can_protocol, filters[i]);
    if (rc != EXIT_OK) return rc;

    // The carriage-return status line is kept off redirected stderr.
    const bool status_line = StderrIsTerminal();
    std::vector<PASSTHRU_MSG> msgs(kReadBatch);
    unsigned long frames = 0, overflows = 0, frames_at_status = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point status_at = start;
    bool done = false;
    while (!done && !Interrupted()) {
        unsigned long n = kReadBatch;
        // A read asks for no more than the frames still wanted: with --count 100 and 90 frames
        // seen, n is 10, so the count ends exactly.
        if (o.count != 0 && o.count - frames < n) n = o.count - frames;
        long st = PassThruReadMsgs(s.channel(), msgs.data(), &n, kReadWaitMs);
        // An overflow is counted, not fatal, and the messages returned in n are still printed.
        if (st == ERR_BUFFER_OVERFLOW)
            ++overflows;
        else if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT)
            return Session::Check("PassThruReadMsgs", st);
        for (unsigned long i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = msgs[i];
            // Transmit echoes and messages too short to hold an identifier are not frames of the
            // bus.
            if (m.DataSize < CAN_ID_BYTES || (m.RxStatus & TX_MSG_TYPE)) continue;
            const CanFrame f = FrameOf(m);
            printf("%s\n", CandumpLine(m.Timestamp, bus->name, f).c_str());
            if (log.is_open()) log.Write(clock.ToHost(m.Timestamp), bus->name, f);
            ++frames;
        }
        fflush(stdout);
        // The log is flushed after every batch, so a write failure ends the command promptly with
        // EXIT_OTHER_FAILURE.
        if (log.is_open() && !log.Flush()) return ReportError("cannot write " + o.log, EXIT_OTHER_FAILURE);
        Clock::time_point now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - start).count();
        // The stop conditions are checked only after a read returns, so --seconds can be overshot
        // by up to one read's wait.
        done = (o.count != 0 && frames >= o.count) || (o.seconds > 0 && elapsed >= o.seconds);
        double since = std::chrono::duration<double>(now - status_at).count();
        if (status_line && since >= kStatusEverySeconds) {
            // Worked example: 250 frames in the 0.5 s since the last refresh gives 500 frames/s.
            ShowStatus(frames, (frames - frames_at_status) / since, overflows);
            status_at = now;
            frames_at_status = frames;
        }
    }
    // Ends the status line so the shell prompt starts on a fresh line.
    if (status_line) fprintf(stderr, "\n");
    // The result of closing is checked, so a write failure at the end is still reported.
    if (!log.Close()) return ReportError("cannot write " + o.log, EXIT_OTHER_FAILURE);
    return EXIT_OK;
}

}  // namespace

Command AddMonitorCommand(CLI::App& tool)
{
    auto o = std::make_shared<MonitorOptions>();
    CLI::App* app = tool.add_subcommand("monitor", "Print every CAN frame of a bus (candump form) until Ctrl-C");
    AddPortOption(app, &o->port);
    AddBusOptions(app, &o->bus, &o->rate);
    app->add_option("--filter", o->filters, "pass only ID[/MASK] (hex); repeatable");
    app->add_flag("--29bit", o->ext29, "29-bit identifiers only (filters too)");
    app->add_option("--count", o->count, "stop after N frames")->check(CLI::Range(1ul, kMaxCount));
    app->add_option("--seconds", o->seconds, "stop after S seconds")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                double s = strtod(text.c_str(), &end);
                // The whole text must be a finite number above zero: "1.5" passes, while "0",
                // "inf" and "2s" are refused.
                bool ok = !text.empty() && *end == '\0' && isfinite(s) && s > 0;
                return ok ? std::string() : "'" + text + "' is not a positive number of seconds";
            },
            "SECONDS"));
    app->add_option("--log", o->log, "also write the frames into F as a candump log (times on the host's clock)");
    return {app, [o] { return Run(*o); }};
}
