/*
 * Sends CAN frames given on the command line through a Session. Every text is parsed into a
 * CanFrame before the device is opened, so a bad argument fails without touching the interface.
 * Without --every, loopback is turned on, and each frame is written once and its echo awaited
 * before the next frame goes. With --every, each frame becomes a periodic message and the command
 * idles until Ctrl-C. Every return leaves through Session's destructor, which disconnects the
 * channel and closes the device.
 */
#include "cli/send.h"

#include <stdio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/bus.h"
#include "cli/can_frame.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/options.h"
#include "cli/session.h"
#include "cli/status.h"

namespace {

using Clock = std::chrono::steady_clock;

// A write the interface cannot take within this time fails.
constexpr unsigned long kWriteTimeoutMs = 1000;
// The interval range of PassThruStartPeriodicMsg.
constexpr unsigned long kMinIntervalMs = 5;
constexpr unsigned long kMaxIntervalMs = 65535;
constexpr unsigned long kIdlePollMs = kInterruptSliceMs;   // how soon Ctrl-C ends a periodic send
// A frame whose echo has not come back by then is reported as a timeout.
constexpr unsigned long kOnBusTimeoutMs = 1000;

struct SendOptions {
    std::string port, bus;
    long rate = -1;   // the bus's default
    std::vector<std::string> frames;
    bool ext29 = false;
    // 0 means send once; CLI::Range keeps a given value within 5..65535.
    unsigned long every = 0;
};

void ToMessage(const CanFrame& f, unsigned long protocol, PASSTHRU_MSG* msg)
{
    // The message data is the identifier written by PutCanId followed by the f.size data bytes;
    // the 29-bit choice goes into the message's flags.
    unsigned char bytes[CAN_ID_BYTES + CAN_MAX_DATA];
    PutCanId(bytes, f.id);
    for (size_t i = 0; i < f.size; ++i) bytes[CAN_ID_BYTES + i] = f.data[i];
    SetMessage(msg, protocol, f.ext29 ? CAN_29BIT_ID : 0, bytes, CAN_ID_BYTES + f.size);
}

// Waits for the echo of the frame just written, which the interface sends
// once the frame has left the bus: so the channel is not stopped under a
// frame still waiting for the bus.
int AwaitOnBus(unsigned long channel, const CanFrame& f)
{
    // Static, so the large message is not placed on the stack; `msg` in Run is static for the same
    // reason.
    static PASSTHRU_MSG echo;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kOnBusTimeoutMs);
    while (!Interrupted()) {
        // The time left is worked out again on each pass, so reads that return early with other
        // frames never stretch the whole wait past kOnBusTimeoutMs.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        unsigned long count = 1;
        long st = PassThruReadMsgs(channel, &echo, &count, InterruptSlice((unsigned long)left));
        // An empty buffer or a timeout only means nothing arrived in this slice; any other status
        // ends the wait as a failure.
        if (st != STATUS_NOERROR && st != ERR_BUFFER_EMPTY && st != ERR_TIMEOUT)
            return Session::Check("PassThruReadMsgs", st);
        // Only a message marked as transmitted counts, so another node's frame with the same
        // identifier is passed over. The mask keeps only the identifier bits of the frame's width
        // before they are compared.
        if (count == 1 && (echo.RxStatus & TX_MSG_TYPE) &&
            (MessageId(echo) & (f.ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11)) == f.id)
            return EXIT_OK;
    }
    return ReportError(FormatCanFrame(f) + " did not leave the bus within " + std::to_string(kOnBusTimeoutMs) +
                           " ms (nobody acknowledges it?)",
                       EXIT_TIMEOUT);
}

int Run(const SendOptions& o)
{
    const Bus* bus;
    unsigned long rate;
    std::string error;
    if (!CheckBusAndRate(o.bus, o.rate, &bus, &rate, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);
    std::vector<CanFrame> frames;
    for (const std::string& text : o.frames) {
        CanFrame f;
        if (!ParseCanFrame(text, o.ext29, &f, &error)) return ReportError(error, EXIT_BAD_ARGUMENTS);
        frames.push_back(f);
    }

    CatchInterrupt();
    Session s;
    int rc = s.Open(o.port);
    // CAN_ID_BOTH lets one channel carry 11-bit and 29-bit frames in the same run.
    if (rc == EXIT_OK) rc = s.Connect(bus->can_protocol, CAN_ID_BOTH, rate);
    // Loopback is turned on only for single sends, because AwaitOnBus depends on the echoes;
    // periodic sends wait for none.
    if (rc == EXIT_OK && o.every == 0) {
        SCONFIG loopback = {LOOPBACK, 1};
        SCONFIG_LIST list = {1, &loopback};
        rc = Session::Check("PassThruIoctl(SET_CONFIG LOOPBACK)", PassThruIoctl(s.channel(), SET_CONFIG, &list, nullptr));
    }
    if (rc != EXIT_OK) return rc;
    static PASSTHRU_MSG msg;
    // Frames go out in command-line order, and the first failure stops the rest.
    for (const CanFrame& f : frames) {
        ToMessage(f, bus->can_protocol, &msg);
        if (o.every != 0) {
            // The periodic message's ID is not kept; disconnecting the channel ends every one of
            // them.
            unsigned long id = 0;
            rc = Session::Check("PassThruStartPeriodicMsg(" + FormatCanFrame(f) + ")",
                                PassThruStartPeriodicMsg(s.channel(), &msg, &id, o.every));
        } else {
            unsigned long count = 1;
            rc = Session::Check("PassThruWriteMsgs(" + FormatCanFrame(f) + ")",
                                PassThruWriteMsgs(s.channel(), &msg, &count, kWriteTimeoutMs));
            if (rc == EXIT_OK) rc = AwaitOnBus(s.channel(), f);
        }
        if (rc != EXIT_OK) return rc;
    }
    if (o.every != 0) {
        // Printed to stderr, so nothing goes to stdout while the frames repeat.
        fprintf(stderr, "sending %zu frame(s) every %lu ms on %s until Ctrl-C\n", frames.size(), o.every,
                bus->name);
        while (!Interrupted()) SleepMs(kIdlePollMs);
    }
    // Closing the session disconnects the channel, which stops its periodic messages.
    return EXIT_OK;
}

}  // namespace

Command AddSendCommand(CLI::App& tool)
{
    auto o = std::make_shared<SendOptions>();
    CLI::App* app = tool.add_subcommand("send", "Send raw CAN frames ID#DATA (cansend form)");
    AddPortOption(app, &o->port);
    AddBusOptions(app, &o->bus, &o->rate);
    app->add_flag("--29bit", o->ext29, "29-bit identifiers whatever their digits");
    app->add_option("--every", o->every, "send them every MS ms until Ctrl-C")
        ->check(CLI::Range(kMinIntervalMs, kMaxIntervalMs));
    app->add_option("frames", o->frames, "frames ID#DATA: 3 hex digits 11-bit, 8 digits 29-bit, 0-8 data bytes")
        ->required();
    return {app, [o] { return Run(*o); }};
}
