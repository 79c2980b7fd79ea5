// vexilor-sim: serves the device model on a pseudo-terminal in real time.
//
// Prints the terminal's path on stdout (one line), optionally links it into a
// dosdevices folder as comN, and then moves bytes between the terminal and the
// model until SIGINT, SIGTERM or SIGHUP, or until a "vanish" fault closes the
// terminal. With --baud both directions are paced at the line rate (10 bits
// per byte): host bytes reach the model, and the model's bytes reach the host,
// only when the line would have carried them.
//
// The program keeps a descriptor of the terminal's own end open, so the
// terminal stays up (and keeps its settings) between clients; a client may
// close the port and open it again.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sim/cli.h"
#include "sim/crc32.h"
#include "sim/device.h"
#include "sim/recording.h"
#include "sim/slcan_node.h"
#include "sim/trace.h"
#include "sim/vehicle_file.h"

namespace {

constexpr uint64_t NS_PER_MS = 1000000;
constexpr uint64_t NS_PER_S = 1000000000;
constexpr uint64_t BITS_PER_BYTE = 10;       // start bit, 8 data bits, stop bit
constexpr uint64_t IDLE_POLL_NS = 100 * NS_PER_MS;
constexpr size_t IO_CHUNK = 4096;            // unpaced reads and writes
// Paced, the line moves this much time's bytes at once. Toward the host a
// quarter of a millisecond, so a stream comes as a line delivers it, a few
// bytes at a time, and an answer is there soon after its last byte; toward
// the interface a millisecond, which keeps a long download cheap for this
// loop (the interface acts on whole messages anyway).
constexpr uint64_t PACE_SLICE_OUT_NS = NS_PER_MS / 4;
constexpr uint64_t PACE_SLICE_IN_NS = NS_PER_MS;
constexpr int EXIT_SETUP_FAILED = 1;
constexpr int EXIT_USAGE = 2;

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

uint64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * NS_PER_S + (uint64_t)ts.tv_nsec;
}

int make_raw(int fd)
{
    termios t;
    if (tcgetattr(fd, &t) != 0) return -1;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t);
}

// mkdir -p of the folder that holds `path`.
void make_parent_dirs(const std::string& path)
{
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
}

std::string read_link(const std::string& path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) return std::string();
    return std::string(buf, (size_t)n);
}

// A symlink is replaced; anything else in the way is left alone.
bool place_link(const std::string& link, const std::string& target)
{
    make_parent_dirs(link);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            fprintf(stderr, "vexilor-sim: %s exists and is not a symlink\n", link.c_str());
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "vexilor-sim: cannot link %s: %s\n", link.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void remove_link(const std::string& link, const std::string& target)
{
    if (!link.empty() && read_link(link) == target) unlink(link.c_str());
}

const char* state_name(sim::UpdateState s)
{
    switch (s) {
    case sim::UpdateState::idle: return "idle";
    case sim::UpdateState::receiving: return "receiving";
    case sim::UpdateState::busy: return "busy";
    }
    return "?";
}

// key=value lines, written to a temporary file and renamed, so a reader
// never sees half a report.
void write_report(const std::string& path, const sim::Device& dev)
{
    if (path.empty()) return;
    const sim::ImageStatus& im = dev.image();
    std::string tmp = path + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        fprintf(stderr, "vexilor-sim: cannot write %s: %s\n", tmp.c_str(), strerror(errno));
        return;
    }
    fprintf(f, "version=%02u.%02u\n", (unsigned)dev.major(), (unsigned)dev.minor());
    fprintf(f, "update_state=%s\n", state_name(im.state));
    fprintf(f, "updates=%u\n", im.updates);
    fprintf(f, "outcome=%s\n", sim::outcome_name(im.outcome));
    fprintf(f, "image_bytes=%u\n", (unsigned)im.covered);
    fprintf(f, "image_blocks=%u\n", (unsigned)im.blocks);
    fprintf(f, "bad_blocks=%u\n", (unsigned)im.bad_blocks);
    fprintf(f, "finish_length=%u\n", (unsigned)im.finish_length);
    fprintf(f, "image_crc=%08X\n", (unsigned)im.crc);
    fprintf(f, "host_messages=%llu\n", (unsigned long long)dev.counters().host_messages);
    fprintf(f, "sent_messages=%llu\n", (unsigned long long)dev.counters().sent_messages);
    fprintf(f, "partial_dropped=%llu\n", (unsigned long long)dev.counters().partial_dropped);
    fprintf(f, "skipped_bytes=%llu\n", (unsigned long long)dev.counters().skipped_bytes);
    fprintf(f, "vanished=%s\n", dev.vanished() ? "yes" : "no");
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

void print_summary(const sim::Device& dev)
{
    const sim::ImageStatus& im = dev.image();
    if (im.updates == 0 && im.state == sim::UpdateState::idle) {
        fprintf(stderr, "vexilor-sim: version %02u.%02u, no update\n", (unsigned)dev.major(),
                (unsigned)dev.minor());
        return;
    }
    fprintf(stderr,
            "vexilor-sim: version %02u.%02u, image %u bytes in %u blocks, %s (crc %08X)\n",
            (unsigned)dev.major(), (unsigned)dev.minor(), (unsigned)im.covered,
            (unsigned)im.blocks,
            im.state == sim::UpdateState::idle ? sim::outcome_name(im.outcome) : state_name(im.state),
            (unsigned)im.crc);
}

bool load_image(const std::string& path, sim::Options* opt)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "vexilor-sim: cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    opt->check_image_crc = true;
    opt->image_crc = sim::crc32_ieee(bytes.data(), bytes.size());
    opt->image_size = (uint32_t)bytes.size();
    return true;
}

// "-" is stderr, "" nothing.
bool open_trace(const std::string& path, FILE** out)
{
    *out = nullptr;
    if (path == "-") {
        *out = stderr;
    } else if (!path.empty()) {
        *out = fopen(path.c_str(), "w");
        if (*out == nullptr) {
            fprintf(stderr, "vexilor-sim: cannot write %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// Bytes travelling on one direction of the line: they arrive at `done_ns`.
struct LineSegment {
    std::vector<uint8_t> bytes;
    uint64_t done_ns = 0;
};

// When a slice of `n` bytes that the line takes up at `now` is through. A
// slice that follows the last one within a slice's time continues a stream:
// it starts where the last one ended, so this loop's own wake-up delays do
// not add up into gaps the line would not have.
uint64_t slice_done(uint64_t now, uint64_t last_done, size_t n, uint64_t byte_ns, uint64_t slice_ns)
{
    uint64_t begin = now >= last_done && now - last_done < slice_ns ? last_done : std::max(now, last_done);
    return begin + (uint64_t)n * byte_ns;
}

// A bus served as an SLCAN device: its own pseudo-terminal (with our own
// descriptor of the terminal end, as for the interface's), the link to it,
// the node on the bus and the bytes the client has not taken yet.
struct SlcanTerminal {
    int master = -1;
    int slave = -1;
    std::string path, link;
    std::unique_ptr<sim::SlcanNode> node;
    std::string pending;
};

bool open_terminal(int* master_out, int* slave_out, std::string* path)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    char name[256];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        fprintf(stderr, "vexilor-sim: no pseudo-terminal: %s\n", strerror(errno));
        if (master >= 0) close(master);
        return false;
    }
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || make_raw(slave) != 0 || make_raw(master) != 0) {
        fprintf(stderr, "vexilor-sim: %s: %s\n", name, strerror(errno));
        if (slave >= 0) close(slave);
        close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    *master_out = master;
    *slave_out = slave;
    *path = name;
    return true;
}

// The version digits an SLCAN device reports: 53.60 as 0x5360.
uint32_t version_digits(uint8_t major, uint8_t minor)
{
    auto bcd = [](uint8_t v) { return (uint32_t)(((v / 10) % 10) << 4 | (v % 10)); };
    return bcd(major) << 8 | bcd(minor);
}

// Moves the client's bytes to the node and the node's to the client.
void serve_slcan(SlcanTerminal& t, bool readable)
{
    char buf[IO_CHUNK];
    if (readable) {
        ssize_t n = read(t.master, buf, sizeof buf);
        if (n > 0) t.node->input(buf, (size_t)n);
    }
    // Lines wait in the node while the client is behind: the node drops
    // whole lines beyond its limit and reports the overrun.
    if (t.pending.empty() && t.node->pending_output()) t.pending = t.node->take_output();
    if (!t.pending.empty()) {
        ssize_t w = write(t.master, t.pending.data(), t.pending.size());
        if (w > 0) t.pending.erase(0, (size_t)w);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    sim::ToolConfig cfg;
    std::string error;
    if (!sim::parse_command_line(argc, argv, &cfg, &error)) {
        fprintf(stderr, "vexilor-sim: %s\n%s", error.c_str(), sim::USAGE);
        return EXIT_USAGE;
    }
    if (cfg.help) {
        fputs(sim::USAGE, stdout);
        return 0;
    }
    if (!cfg.image_file.empty() && !load_image(cfg.image_file, &cfg.model)) return EXIT_SETUP_FAILED;
    if (!cfg.vehicle_file.empty() && !sim::load_vehicle_file(cfg.vehicle_file, &cfg.model.vehicle, &error)) {
        fprintf(stderr, "vexilor-sim: %s\n", error.c_str());
        return EXIT_SETUP_FAILED;
    }
    if (cfg.background) cfg.model.vehicle.background_on = true;
    {
        sim::VehicleSpec& v = cfg.model.vehicle;
        v.replay_loop = v.replay_loop || cfg.replay_loop;
        v.replay_unknown_silent = v.replay_unknown_silent || cfg.replay_unknown_silent;
        std::vector<sim::ReplaySource> sources = v.replay_sources;
        sources.insert(sources.end(), cfg.replays.begin(), cfg.replays.end());
        if (!sources.empty() && !sim::load_recordings(sources, &v, &error)) {
            fprintf(stderr, "vexilor-sim: %s\n", error.c_str());
            return EXIT_SETUP_FAILED;
        }
    }

    FILE* trace = nullptr;
    FILE* bus_trace = nullptr;
    if (!open_trace(cfg.trace, &trace) || !open_trace(cfg.bus_trace, &bus_trace)) return EXIT_SETUP_FAILED;

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        fprintf(stderr, "vexilor-sim: no pseudo-terminal: %s\n", strerror(errno));
        return EXIT_SETUP_FAILED;
    }
    char name[256];
    if (ptsname_r(master, name, sizeof name) != 0) {
        fprintf(stderr, "vexilor-sim: ptsname: %s\n", strerror(errno));
        return EXIT_SETUP_FAILED;
    }
    const std::string slave_path = name;
    // Our own descriptor of the terminal end: without it the master reports
    // a hangup whenever no client has the port open.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || make_raw(slave) != 0 || make_raw(master) != 0) {
        fprintf(stderr, "vexilor-sim: %s: %s\n", slave_path.c_str(), strerror(errno));
        return EXIT_SETUP_FAILED;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);

    if (!cfg.link.empty() && !place_link(cfg.link, slave_path)) return EXIT_SETUP_FAILED;

    // Signals are held back except while waiting, so none falls between the
    // test of g_stop and the wait.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t held, during_wait;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, &during_wait);
    sigdelset(&during_wait, SIGINT);
    sigdelset(&during_wait, SIGTERM);
    sigdelset(&during_wait, SIGHUP);

    // The SLCAN devices' terminals and links are in place before the path
    // line says the program is ready.
    std::vector<SlcanTerminal> slcan(cfg.slcan.size());
    for (size_t i = 0; i < cfg.slcan.size(); ++i) {
        SlcanTerminal& t = slcan[i];
        if (!open_terminal(&t.master, &t.slave, &t.path) || !place_link(cfg.slcan[i].path, t.path)) {
            for (SlcanTerminal& o : slcan) remove_link(o.link, o.path);
            remove_link(cfg.link, slave_path);
            return EXIT_SETUP_FAILED;
        }
        t.link = cfg.slcan[i].path;
    }

    printf("%s\n", slave_path.c_str());
    fflush(stdout);

    sim::Device dev(cfg.model);
    for (const sim::Fault& f : cfg.faults) dev.inject(f);
    for (const sim::EcuFault& f : cfg.ecu_faults) dev.inject(f);
    if (trace != nullptr || bus_trace != nullptr)
        dev.set_bus_trace([trace, bus_trace](const std::string& bus, const std::string& frame, uint64_t end_us) {
            const std::string line = sim::bus_trace_line(bus, frame, end_us);
            for (FILE* f : {trace, bus_trace})
                if (f != nullptr) {
                    fprintf(f, "%s\n", line.c_str());
                    fflush(f);
                }
        });
    if (cfg.silent) dev.silence();
    for (size_t i = 0; i < cfg.slcan.size(); ++i) {
        const int b = sim::bus_index(cfg.slcan[i].bus);
        slcan[i].node = std::make_unique<sim::SlcanNode>(dev.vehicle().bus(b), cfg.model.vehicle.bus_rates[b],
                                                         version_digits(cfg.model.major, cfg.model.minor));
    }
    if (trace != nullptr)
        dev.set_trace([trace](sim::TraceKind kind, uint32_t now_ms, const std::vector<uint8_t>& bytes,
                              const std::string& text) {
            fprintf(trace, "%s\n", sim::trace_line(kind, now_ms, bytes, text).c_str());
            fflush(trace);
        });

    const uint64_t start_ns = monotonic_ns();
    const bool paced = cfg.baud != 0;
    const uint64_t byte_ns = paced ? BITS_PER_BYTE * NS_PER_S / cfg.baud : 0;
    auto slice_bytes = [&](uint64_t slice_ns) {
        return paced ? std::max<size_t>(1, (size_t)(slice_ns / std::max<uint64_t>(byte_ns, 1))) : IO_CHUNK;
    };
    const size_t chunk_in = slice_bytes(PACE_SLICE_IN_NS);
    const size_t chunk_out = slice_bytes(PACE_SLICE_OUT_NS);
    LineSegment to_device, to_host;
    std::vector<uint8_t> ready;     // bytes that have crossed the line, for the master
    bool readable = false;
    unsigned reported_updates = 0;
    uint8_t buf[IO_CHUNK];

    while (!g_stop) {
        const uint64_t now = monotonic_ns() - start_ns;
        const uint32_t ms = (uint32_t)(now / NS_PER_MS);

        // Host to interface.
        if (!to_device.bytes.empty() && now >= to_device.done_ns) {
            dev.host_write(to_device.bytes, ms);
            to_device.bytes.clear();
        }
        if (to_device.bytes.empty() && readable) {
            ssize_t n = read(master, buf, chunk_in);
            if (n > 0) {
                if (paced) {
                    to_device.bytes.assign(buf, buf + n);
                    to_device.done_ns = slice_done(now, to_device.done_ns, (size_t)n, byte_ns, PACE_SLICE_IN_NS);
                } else {
                    dev.host_write(buf, (size_t)n, ms);
                }
            } else if (n < 0 && errno == EAGAIN) {
                dev.host_idle(ms);
            }
            readable = false;
        }

        // Interface to host.
        dev.advance(ms);
        if (ready.empty()) {
            if (!to_host.bytes.empty()) {
                if (now >= to_host.done_ns) ready.swap(to_host.bytes);
            } else {
                size_t n = dev.read_output(buf, chunk_out, ms);
                if (n > 0 && paced) {
                    to_host.bytes.assign(buf, buf + n);
                    to_host.done_ns = slice_done(now, to_host.done_ns, n, byte_ns, PACE_SLICE_OUT_NS);
                } else if (n > 0) {
                    ready.assign(buf, buf + n);
                }
            }
        }
        for (SlcanTerminal& t : slcan) serve_slcan(t, false);
        bool write_blocked = false;
        if (!ready.empty()) {
            ssize_t w = write(master, ready.data(), ready.size());
            if (w > 0)
                ready.erase(ready.begin(), ready.begin() + w);
            else
                write_blocked = true;   // the client's input queue is full
        }

        if (dev.image().updates != reported_updates) {
            reported_updates = dev.image().updates;
            write_report(cfg.report, dev);
        }
        if (dev.vanished()) break;

        // Wait for the next thing to do.
        uint64_t wait = IDLE_POLL_NS;
        if (!to_device.bytes.empty()) wait = std::min(wait, to_device.done_ns > now ? to_device.done_ns - now : 0);
        if (!to_host.bytes.empty()) wait = std::min(wait, to_host.done_ns > now ? to_host.done_ns - now : 0);
        if (!ready.empty() && !write_blocked) wait = 0;
        uint32_t event_ms;
        if (ready.empty() && to_host.bytes.empty() && dev.next_event(ms, &event_ms)) {
            uint64_t at = ((uint64_t)ms + event_ms) * NS_PER_MS;
            wait = std::min(wait, at > now ? at - now : 0);
        }
        // Look at the line once an unfinished message's gap is over, so a
        // host that stopped in mid-message is seen to have stopped.
        if (to_device.bytes.empty() && dev.gap_deadline(ms, &event_ms)) {
            uint64_t at = ((uint64_t)ms + event_ms) * NS_PER_MS;
            wait = std::min(wait, at > now ? at - now : 0);
        }
        std::vector<pollfd> fds(1 + slcan.size());
        pollfd& pfd = fds[0];
        pfd = {master, 0, 0};
        if (to_device.bytes.empty()) pfd.events |= POLLIN;
        if (write_blocked) pfd.events |= POLLOUT;
        for (size_t i = 0; i < slcan.size(); ++i)
            fds[i + 1] = {slcan[i].master, (short)(POLLIN | (slcan[i].pending.empty() ? 0 : POLLOUT)), 0};
        timespec ts = {(time_t)(wait / NS_PER_S), (long)(wait % NS_PER_S)};
        int r = ppoll(fds.data(), fds.size(), &ts, &during_wait);
        // A client's bytes reach its node at the model's time now.
        for (size_t i = 0; i < slcan.size(); ++i)
            if (r > 0 && (fds[i + 1].revents & POLLIN)) {
                dev.advance((uint32_t)((monotonic_ns() - start_ns) / NS_PER_MS));
                serve_slcan(slcan[i], true);
            }
        // Only a wait that ended with nothing to read shows the line idle:
        // time this loop spent elsewhere (held up by a loaded machine, say)
        // is no gap in the host's stream.
        if (r == 0 && to_device.bytes.empty())
            dev.host_idle((uint32_t)((monotonic_ns() - start_ns) / NS_PER_MS));
        if (r > 0 && (pfd.revents & POLLIN)) readable = true;
        if (r > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLIN)) {
            // Not expected while our own descriptor holds the terminal; do
            // not spin on it.
            timespec pause = {0, (long)NS_PER_MS};
            nanosleep(&pause, nullptr);
        }
    }

    if (dev.vanished()) fprintf(stderr, "vexilor-sim: port vanished\n");
    for (SlcanTerminal& t : slcan) {
        remove_link(t.link, t.path);
        close(t.slave);
        close(t.master);
    }
    close(slave);
    close(master);
    remove_link(cfg.link, slave_path);
    write_report(cfg.report, dev);
    print_summary(dev);
    if (trace != nullptr && trace != stderr) fclose(trace);
    if (bus_trace != nullptr && bus_trace != stderr) fclose(bus_trace);
    return 0;
}
