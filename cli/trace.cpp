/*
 * Runs the trace subcommand: it either changes the Debug setting and exits, or listens on loopback
 * for the library's debug connections until Ctrl-C. Each pass of Run's loop waits on the
 * TcpListener and hands the events to HandleEvents. HandleEvents keeps one Sender per connection
 * number, holding the line splitter, frame reader, line count and, once PeerFinder names it, the
 * peer process. Completed lines go through TakeLine to PrintLine as text or JSON and, with --log,
 * as frames into the candump log. A new connection is held unread until its process is found, so
 * its lines can carry that process's name.
 */
#include "cli/trace.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/candump_log.h"
#include "cli/console.h"
#include "cli/debug_frames.h"
#include "cli/debug_line.h"
#include "cli/exit_status.h"
#include "cli/peer_process.h"
#include "cli/registration.h"
#include "cli/status.h"
#include "cli/tcp_listener.h"

namespace {

constexpr uint16_t kDebugPort = 8609;
constexpr uint32_t kLoopback = 0x7F000001;   // 127.0.0.1
constexpr int kWaitMs = 200;                 // how soon Ctrl-C is seen
constexpr int kFinderWaitMs = 2;             // while processes of new clients are looked for

struct TraceOptions {
    std::string file;
    std::string log;   // the bus frames, as a candump log
    bool json = false;
    bool enable = false;
    bool disable = false;
};

// Per-connection state in the senders map, under the listener's connection number. The splitter
// and frame reader carry partial lines and frame state from one data event to the next, so a
// Sender has to live until its connection's closed event.
struct Sender {
    PeerProcess process;
    DebugLineSplitter splitter;
    DebugFrameReader frames;
    unsigned long lines = 0;
};

// Shared by all connections. out is stdout unless --file opened a file, which Run closes itself;
// the log is open only with --log.
struct Output {
    FILE* out = stdout;
    bool json = false;
    CandumpLog log;
    TickClock ticks;   // for the log: when the library made each line
};

// "12:34:56.789", local time.
std::string ArrivalTime()
{
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same time point as the seconds, so the two parts of the text
    // always describe one instant.
    long ms = (long)(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    tm local;
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec, ms);
    return text;
}

std::string SenderName(const Sender& s)
{
    // A pid of 0 prints as "?", and a known pid without a name prints as "?[1234]".
    if (s.process.pid == 0) return "?";
    return (s.process.name.empty() ? std::string("?") : s.process.name) + "[" + std::to_string(s.process.pid) + "]";
}

// A number field in JSON: a number when it fits, else the digits as text.
nlohmann::json NumberField(const DebugNumber& n)
{
    // When DebugNumber says the value does not fit, its digits go out as a JSON string instead of
    // a number.
    if (n.fits) return n.value;
    return std::string(n.digits);
}

// One line of the debug channel: "type port tick text".
void PrintLine(FILE* out, bool json, const Sender& s, const std::string& line, bool cut)
{
    const std::string time = ArrivalTime();
    if (!json) {
        fprintf(out, "%s %s %s%s\n", time.c_str(), SenderName(s).c_str(), line.c_str(),
                cut ? " [line cut]" : "");
        return;
    }
    // Each line becomes one JSON object. type, port and tick are added only when ParseDebugLine
    // found the line well formed, while text is always present.
    nlohmann::json j = {{"time", time}, {"pid", s.process.pid}, {"process", s.process.name}};
    const DebugLine d = ParseDebugLine(line);
    if (d.formed) {
        j["type"] = std::string(1, d.type);
        j["port"] = NumberField(d.port);
        j["tick"] = NumberField(d.tick);
    }
    j["text"] = std::string(d.text);
    if (cut) j["cut"] = true;
    // error_handler_t::replace writes invalid UTF-8 in a line's bytes as replacement characters
    // instead of throwing, so one malformed line cannot end the trace.
    fprintf(out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void TakeLine(Output* o, Sender* s, const std::string& line, bool cut)
{
    PrintLine(o->out, o->json, *s, line, cut);
    ++s->lines;
    // Without --log a line is only printed and counted.
    if (!o->log.is_open()) return;
    const DebugLine d = ParseDebugLine(line);
    LoggedFrame f;
    // Take decides whether the line shows a bus frame; MadeAt turns the line's tick into a host
    // time for the frame's log entry.
    if (s->frames.Take(d, o->ticks.MadeAt(d, HostEpochUs()), &f)) o->log.Write(f.time_us, f.bus, f.frame);
}

// Takes the ended lines out of what has come; at the connection's end also
// what is left.
void TakeBytes(Output* o, Sender* s, const std::string& bytes, bool end)
{
    // With end false, only completed lines come out through Next, and an unfinished one stays in
    // the splitter for the next data event. With end true (the connection closed, bytes empty),
    // Rest also hands over that remainder.
    s->splitter.Feed(bytes.data(), bytes.size());
    std::string line;
    bool cut = false;
    while (end ? s->splitter.Rest(&line, &cut) : s->splitter.Next(&line, &cut)) TakeLine(o, s, line, cut);
}

// Prints each place SetDebugSetting changed and returns its exit status; the PassThruOpen hint
// appears only after a successful enable.
int ChangeSetting(bool on)
{
    std::vector<std::string> places;
    int rc = SetDebugSetting(on, &places);
    for (const std::string& place : places)
        printf(on ? "Debug set in %s\n" : "Debug removed from %s\n", place.c_str());
    if (rc == EXIT_OK && on)
        printf("the library reads it when it next looks for the interface (at PassThruOpen)\n");
    return rc;
}

// Loopback only: 127.0.0.1 and the loopback addresses the host name has
// (Debian's 127.0.1.1); an address beyond loopback is only told about.
std::vector<uint32_t> ListenAddresses()
{
    std::vector<uint32_t> addresses = {kLoopback};
    for (uint32_t a : HostNameAddresses()) {
        if (!IsLoopback(a)) {
            fprintf(stderr,
                    "vexilor trace: the host name resolves to %s, which is not loopback: the library sends "
                    "there and this listener does not listen there\n",
                    AddressText(a).c_str());
            continue;
        }
        bool known = false;
        for (uint32_t b : addresses) known = known || a == b;
        if (!known) addresses.push_back(a);
    }
    return addresses;
}

// A client's lines wait (unread, in the system) until its process is known.
void HandleEvents(Output* out, TcpListener* listener, PeerFinder* finder, std::map<int, Sender>* senders,
                  const std::vector<TcpEvent>& events, bool* pause_told)
{
    for (const TcpEvent& e : events) {
        switch (e.kind) {
        // operator[] creates the connection's Sender. The connection is then held and its peer
        // address and port handed to PeerFinder.
        case TcpEvent::accepted:
            (*senders)[e.connection];
            listener->Hold(e.connection, true);
            finder->Ask(e.connection, {e.address, e.port});
            break;
        case TcpEvent::data:
            // A data event for a connection without a Sender gets a fresh one through operator[].
            TakeBytes(out, &(*senders)[e.connection], e.bytes, false);
            break;
        case TcpEvent::closed: {
            // The unfinished remainder is printed as a last line before the count is reported and
            // the Sender erased. A close frees a descriptor, so pause_told is reset and a later
            // pause is reported again.
            Sender& s = (*senders)[e.connection];
            TakeBytes(out, &s, "", true);
            fprintf(stderr, "vexilor trace: %s closed after %lu lines\n", SenderName(s).c_str(), s.lines);
            senders->erase(e.connection);
            *pause_told = false;
            break;
        }
        case TcpEvent::refused:
            fprintf(stderr, "vexilor trace: a client from %s:%u refused: %zu clients are served already\n",
                    AddressText(e.address).c_str(), (unsigned)e.port, kMaxTcpClients);
            break;
        case TcpEvent::paused:
            // The descriptor-limit notice is printed once per pause, because pause_told stays true
            // until some connection closes.
            if (!*pause_told)
                fprintf(stderr, "vexilor trace: out of file descriptors with %zu clients; the next wait "
                                "until one closes\n", senders->size());
            *pause_told = true;
            break;
        }
    }
    // Answers for connections that have already closed are skipped. Otherwise the process is
    // stored and the connection let go, so its waiting bytes are read on a later Wait.
    for (const auto& [connection, process] : finder->Take()) {
        auto s = senders->find(connection);
        if (s == senders->end()) continue;
        s->second.process = process;
        fprintf(stderr, "vexilor trace: %s connected\n", SenderName(s->second).c_str());
        listener->Hold(connection, false);
    }
    // Flushed once per batch of events rather than per line, so the output and the log keep up
    // with each wait.
    fflush(out->out);
    if (out->log.is_open()) out->log.Flush();
}

int Run(const TraceOptions& o)
{
    // --enable and --disable act and return before any output file, log or listener is set up.
    if (o.enable && o.disable) return ReportError("--enable and --disable together", EXIT_BAD_ARGUMENTS);
    if (o.enable || o.disable) return ChangeSetting(o.enable);

    Output out;
    out.json = o.json;
    std::string error;
    if (!o.log.empty() && !out.log.Open(o.log, &error)) return ReportError(error, EXIT_OTHER_FAILURE);
    if (!o.file.empty() && (out.out = fopen(o.file.c_str(), "w")) == nullptr)
        return ReportError("cannot write " + o.file + ": " + strerror(errno), EXIT_OTHER_FAILURE);
    CatchInterrupt();
    TcpListener listener;
    std::vector<uint32_t> addresses = ListenAddresses();
    if (!listener.Listen(addresses, kDebugPort, &error)) {
        if (out.out != stdout) fclose(out.out);
        return ReportError(error, EXIT_OTHER_FAILURE);
    }
    for (uint32_t a : addresses)
        fprintf(stderr, "vexilor trace: listening on %s:%u\n", AddressText(a).c_str(), (unsigned)kDebugPort);

    std::map<int, Sender> senders;
    std::vector<TcpEvent> events;
    PeerFinder finder;
    bool pause_told = false;
    while (!Interrupted()) {
        events.clear();
        // While PeerFinder is busy the wait shrinks to kFinderWaitMs, so its answers are taken and
        // held connections let go promptly. Otherwise kWaitMs bounds how long a Ctrl-C goes
        // unseen.
        listener.Wait(finder.busy() ? kFinderWaitMs : kWaitMs, &events);
        HandleEvents(&out, &listener, &finder, &senders, events, &pause_told);
    }
    if (out.out != stdout) fclose(out.out);
    // Close's result is checked because a log write can still fail at this point; that failure
    // turns the run into EXIT_OTHER_FAILURE.
    if (!out.log.Close()) return ReportError("cannot write " + o.log, EXIT_OTHER_FAILURE);
    return EXIT_OK;
}

}  // namespace

// The options live in a shared_ptr captured by the returned callback, so CLI11 fills them while
// parsing and Run reads them after AddTraceCommand has returned.
Command AddTraceCommand(CLI::App& tool)
{
    auto o = std::make_shared<TraceOptions>();
    CLI::App* app = tool.add_subcommand("trace", "Listen to the library's debug channel (port 8609, loopback)");
    app->add_option("--file", o->file, "write the lines into F instead of stdout");
    app->add_flag("--json", o->json, "one JSON object per line");
    app->add_option("--log", o->log, "also write the bus frames of the sessions into F as a candump log");
    app->add_flag("--enable", o->enable, "set Debug in the registration and exit");
    app->add_flag("--disable", o->disable, "remove Debug from the registration and exit");
    return {app, [o] { return Run(*o); }};
}
