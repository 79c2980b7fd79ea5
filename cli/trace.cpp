#include "cli/trace.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/peer_process.h"
#include "cli/registration.h"
#include "cli/status.h"
#include "cli/tcp_listener.h"

namespace {

constexpr uint16_t kDebugPort = 8609;
constexpr uint32_t kLoopback = 0x7F000001;   // 127.0.0.1
constexpr int kWaitMs = 200;                 // how soon Ctrl-C is seen

struct TraceOptions {
    std::string file;
    bool json = false;
    bool enable = false;
    bool disable = false;
};

struct Sender {
    PeerProcess process;
    std::string pending;      // a line not yet ended
    unsigned long lines = 0;
};

// "12:34:56.789", local time.
std::string ArrivalTime()
{
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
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
    if (s.process.pid == 0) return "?";
    return (s.process.name.empty() ? std::string("?") : s.process.name) + "[" + std::to_string(s.process.pid) + "]";
}

// One line of the debug channel: "type port tick text".
void PrintLine(FILE* out, bool json, const Sender& s, const std::string& line)
{
    const std::string time = ArrivalTime();
    if (!json) {
        fprintf(out, "%s %s %s\n", time.c_str(), SenderName(s).c_str(), line.c_str());
        return;
    }
    static const std::regex form("([A-Z]) ([0-9]+) ([0-9]+) (.*)");
    nlohmann::json j = {{"time", time}, {"pid", s.process.pid}, {"process", s.process.name}};
    std::smatch m;
    if (std::regex_match(line, m, form)) {
        j["type"] = m[1].str();
        j["port"] = std::stoul(m[2].str());
        j["tick"] = std::stoul(m[3].str());
        j["text"] = m[4].str();
    } else {
        j["text"] = line;
    }
    fprintf(out, "%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Takes the ended lines out of what has come.
void TakeLines(FILE* out, bool json, Sender* s, const std::string& bytes)
{
    s->pending += bytes;
    size_t start = 0;
    for (size_t end; (end = s->pending.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = s->pending.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        PrintLine(out, json, *s, line);
        ++s->lines;
    }
    s->pending.erase(0, start);
    fflush(out);
}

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

int Run(const TraceOptions& o)
{
    if (o.enable && o.disable) return ReportError("--enable and --disable together", EXIT_BAD_ARGUMENTS);
    if (o.enable || o.disable) return ChangeSetting(o.enable);

    FILE* out = stdout;
    if (!o.file.empty() && (out = fopen(o.file.c_str(), "w")) == nullptr)
        return ReportError("cannot write " + o.file + ": " + strerror(errno), EXIT_OTHER_FAILURE);
    CatchInterrupt();
    TcpListener listener;
    std::string error;
    std::vector<uint32_t> addresses = ListenAddresses();
    if (!listener.Listen(addresses, kDebugPort, &error)) {
        if (out != stdout) fclose(out);
        return ReportError(error, EXIT_OTHER_FAILURE);
    }
    for (uint32_t a : addresses)
        fprintf(stderr, "vexilor trace: listening on %s:%u\n", AddressText(a).c_str(), (unsigned)kDebugPort);

    std::map<int, Sender> senders;
    std::vector<TcpEvent> events;
    while (!Interrupted()) {
        events.clear();
        listener.Wait(kWaitMs, &events);
        for (const TcpEvent& e : events) {
            Sender& s = senders[e.connection];
            switch (e.kind) {
            case TcpEvent::accepted:
                s.process = FindPeerProcess(e.address, e.port);
                fprintf(stderr, "vexilor trace: %s connected\n", SenderName(s).c_str());
                break;
            case TcpEvent::data:
                TakeLines(out, o.json, &s, e.bytes);
                break;
            case TcpEvent::closed:
                if (!s.pending.empty()) TakeLines(out, o.json, &s, "\n");
                fprintf(stderr, "vexilor trace: %s closed after %lu lines\n", SenderName(s).c_str(), s.lines);
                senders.erase(e.connection);
                break;
            }
        }
    }
    if (out != stdout) fclose(out);
    return EXIT_OK;
}

}  // namespace

Command AddTraceCommand(CLI::App& tool)
{
    auto o = std::make_shared<TraceOptions>();
    CLI::App* app = tool.add_subcommand("trace", "Listen to the library's debug channel (port 8609, loopback)");
    app->add_option("--file", o->file, "write the lines into F instead of stdout");
    app->add_flag("--json", o->json, "one JSON object per line");
    app->add_flag("--enable", o->enable, "set Debug in the registration and exit");
    app->add_flag("--disable", o->disable, "remove Debug from the registration and exit");
    return {app, [o] { return Run(*o); }};
}
