// The vehicle behind the interface: the three CAN buses and the K-line, the
// ECUs on them and a steady background of cyclic frames. A VehicleSpec says
// what the vehicle has (built in: default_vehicle(), documented in
// sim/README.md; or read from a file, sim/vehicle_file.h); a Vehicle is that
// vehicle running on a timeline.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/ecu_faults.h"
#include "sim/kline_ecu.h"
#include "sim/recorded_ecu.h"
#include "sim/replay_node.h"
#include "sim/timeline.h"
#include "sim/uds_ecu.h"

namespace sim {

enum BusIndex : int { BUS_HS = 0, BUS_MS = 1, BUS_SW = 2, BUS_COUNT = 3 };
inline constexpr uint32_t DEFAULT_BUS_RATES[BUS_COUNT] = {500000, 125000, 33300};
inline constexpr uint32_t DEFAULT_KLINE_BAUD = 10400;
extern const char* const BUS_NAMES[BUS_COUNT];   // "hs", "ms", "sw"
// "hs" -> BUS_HS ...; -1 for anything else.
int bus_index(const std::string& name);

struct BackgroundFrame {
    std::string bus = "hs";
    CanFrame frame;            // its last byte counts up with every send
    uint32_t period_ms = 100;
};

// A recording to make the vehicle of (sim/recording.h).
struct ReplaySource {
    std::string path;
    std::string bus;   // "": the file names its buses
};

struct VehicleSpec {
    uint32_t bus_rates[BUS_COUNT] = {DEFAULT_BUS_RATES[0], DEFAULT_BUS_RATES[1], DEFAULT_BUS_RATES[2]};
    std::vector<UdsEcuSpec> ecus;
    std::vector<KLineEcuSpec> kline_ecus;
    std::vector<BackgroundFrame> background;
    bool background_on = false;   // off unless asked for
    // A recorded vehicle: the files a vehicle file names (loaded by the
    // program, sim/recording.h), and what they gave.
    std::vector<ReplaySource> replay_sources;
    std::vector<RecordedEcuSpec> recorded_ecus;
    std::vector<ReplayTrack> replay_tracks;
    bool replay_loop = false;
    bool replay_unknown_silent = false;   // a request never recorded goes unanswered
};

VehicleSpec default_vehicle();

class BackgroundNode;

class Vehicle {
public:
    // `spec` is kept by reference and must outlive the vehicle.
    Vehicle(Timeline& timeline, EcuFaults& faults, const VehicleSpec& spec);
    ~Vehicle();
    const VehicleSpec& spec() const { return spec_; }
    CanBus& bus(int index) { return *buses_[(size_t)index]; }
    KLine& kline() { return kline_; }
    size_t ecu_count() const { return ecus_.size(); }
    UdsEcu& ecu(size_t i) { return *ecus_[i]; }
    UdsEcu* ecu(const std::string& name);
    size_t kline_ecu_count() const { return kline_ecus_.size(); }
    KLineEcu& kline_ecu(size_t i) { return *kline_ecus_[i]; }
    size_t recorded_ecu_count() const { return recorded_.size(); }
    RecordedEcu& recorded_ecu(size_t i) { return *recorded_[i]; }
    size_t replay_count() const { return replays_.size(); }
    ReplayNode& replay(size_t i) { return *replays_[i]; }
    void set_trace(const BusTraceFn& trace);

private:
    const VehicleSpec& spec_;   // the device's options, which outlive the vehicle
    std::vector<std::unique_ptr<CanBus>> buses_;
    KLine kline_;
    std::vector<std::unique_ptr<UdsEcu>> ecus_;
    std::vector<std::unique_ptr<KLineEcu>> kline_ecus_;
    std::vector<std::unique_ptr<BackgroundNode>> background_;
    std::vector<std::unique_ptr<RecordedEcu>> recorded_;
    std::vector<std::unique_ptr<ReplayNode>> replays_;
};

}  // namespace sim
