// The bus frames of an application's session, taken from the library's
// debug lines: 'C' lines render each device message the library sends, 'M'
// lines each one it receives, as "(TTTTTTTT) II SS DD FF" and the data bytes
// (time stamp bytes, id, size, dev_op, flags_type). From them:
//  - frames received from a bus: 'M' lines of a CAN or ISO 15765 device,
//    with the interface's time stamp;
//  - frames the application sends: the 'C' line of each frame written to the
//    interface, at the time the line was made (it has no bus time), or, while
//    the session has LOOPBACK on, the interface's echo of the frame ('M'
//    with the transmitted-message type) with the time it went on the bus.
// The interface's clock is put on the host's at the session's connection:
// its answer to the version request of discovery (the first reply after a
// "Looking for" line), taken when its line was made, fixes the offset; a
// RESET_TIMER command fixes it again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "cli/can_frame.h"
#include "cli/candump_log.h"
#include "cli/debug_line.h"

// A device message as a 'C' or 'M' line renders it.
struct TracedMessage {
    uint8_t timestamp[4] = {};
    uint8_t id = 0, size = 0, dev_op = 0, flags_type = 0;
    uint8_t data[255] = {};
    size_t shown = 0;   // data bytes on the line (a long message is cut)
};

// False when `text` is not such a rendering.
bool ParseTracedMessage(std::string_view text, TracedMessage* m);

// The interface's 32-bit time stamp (bytes most significant first; the upper
// 24 bits milliseconds, the low byte steps of 500/115 us) in microseconds.
uint64_t InterfaceStampUs(const uint8_t stamp[4]);

struct LoggedFrame {
    const char* bus = nullptr;   // "hs", "ms" or "sw"
    CanFrame frame;
    uint64_t time_us = 0;        // since 1970
};

// The library's tick count (milliseconds of the machine's monotonic clock,
// the same in every process, wrapping at 2^32) on the host's clock. One for
// the listener and all its sessions, fixed by the first line with a tick:
// the lines of every session keep the order and distances the library made
// them in, however late the listener takes them (a listener held up a
// while takes the lines of several sessions at once).
class TickClock {
public:
    TickClock();
    // When the library made the line, on the host's clock (since 1970);
    // `arrival_us` for a line without a tick.
    uint64_t MadeAt(const DebugLine& line, uint64_t arrival_us);

private:
    InterfaceClock clock_;
};

// One sending process's session.
class DebugFrameReader {
public:
    DebugFrameReader();
    // A line of the session made at `made_us` (host time since 1970,
    // TickClock): true with `out` when it carries a bus frame.
    bool Take(const DebugLine& line, uint64_t made_us, LoggedFrame* out);

private:
    bool loopback_ = false;
    InterfaceClock clock_;
};
