// A recorded vehicle: a log file (candump or Vector ASC, told apart by the
// first line that is not blank: a candump line starts with '(') read into
// recorded ECUs and replayed traffic for the vehicle (sim/vehicle.h).
//
// Buses: a candump file's interfaces are named hs, ms and sw; an ASC file's
// channels 1, 2 and 3 are hs, ms and sw. `bus` (--replay FILE,bus=hs) names
// the bus of a file that has frames of one interface or channel only,
// whatever its name (can0, /dev/pts/3, 7). A bus takes one file.
//
// Times: every frame's offset from the file's first frame.
//
// Diagnostic exchanges: on each bus, the ISO 15765 messages (single frame,
// or first frame and consecutive frames in sequence) of every identifier, in
// normal addressing and, among the frames left over, in extended addressing
// (the identifier and the address byte before the protocol byte). A message
// on one identifier followed within 5 s by a message on another identifier
// of the same kind that answers its service (first byte the service + 40,
// or 7F and the service) makes the two a pair: requests on the first, answers
// on the second. All the frames of a pair's identifiers that are ISO 15765
// frames (flow control included) are the exchanges; a recorded ECU answers
// on the second identifier (sim/recorded_ecu.h). When one answering
// identifier answers two request identifiers, the one that others answer too
// is its functional identifier (7DF beside 7E0). Everything else is replayed
// as recorded (sim/replay_node.h).
#pragma once

#include <string>
#include <vector>

#include "sim/log_frame.h"
#include "sim/recorded_ecu.h"
#include "sim/replay_node.h"
#include "sim/vehicle.h"

namespace sim {

struct Recording {
    std::vector<RecordedEcuSpec> ecus;
    std::vector<ReplayTrack> tracks;   // one per bus with traffic left to replay
};

// Frames of one bus, in time order, as offsets: its exchanges become
// recorded ECUs, the rest its replayed track.
void split_recording(const std::string& bus, const std::vector<ReplayFrame>& frames, Recording* out);

// A file's text read into `out` (appended); false with "LINE: what".
bool parse_recording(const std::string& text, const std::string& bus, Recording* out, std::string* error);

// The files, all or none, into the vehicle: their recorded ECUs and tracks
// added, each built-in ECU of a bus that uses a recorded ECU's request or
// response identifier removed. False with "FILE:LINE: what" (or a reason
// naming the file) and the vehicle unchanged.
bool load_recordings(const std::vector<ReplaySource>& sources, VehicleSpec* vehicle, std::string* error);

// "FILE" or "FILE,bus=hs" (--replay's value); false when `bus` is not hs,
// ms or sw or another option is given.
bool parse_replay_source(const std::string& text, ReplaySource* source);

}  // namespace sim
