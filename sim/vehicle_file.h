// A vehicle from a JSON file (vexilor-sim --vehicle FILE): bus rates, ECUs
// with their identifiers, timing and data identifiers, K-line ECUs, and the
// background traffic. Members left out keep the built-in vehicle's values;
// a list that is given ("ecus", "kline_ecus", "background_frames") replaces
// the built-in one. Identifiers, addresses and byte strings are hex text
// ("7E0", "18DA10F1", "0322F190"); numbers may also be plain JSON numbers.
// The format, with an example, is in sim/README.md.
#pragma once

#include <string>

#include "sim/vehicle.h"

namespace sim {

// false, with a one-line reason naming the member, when the text is not a
// vehicle.
bool parse_vehicle(const std::string& text, VehicleSpec* spec, std::string* error);
bool load_vehicle_file(const std::string& path, VehicleSpec* spec, std::string* error);

}  // namespace sim
