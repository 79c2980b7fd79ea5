// The built-in vehicle and the wiring of a vehicle's buses and ECUs.
#include "sim/vehicle.h"

#include "sim/fifo.h"

namespace sim {

// The order matches BusIndex, so bus_index returns the BusIndex value.
const char* const BUS_NAMES[BUS_COUNT] = {"hs", "ms", "sw"};

// An exact, case-sensitive comparison: "HS" gives -1.
int bus_index(const std::string& name)
{
    for (int i = 0; i < BUS_COUNT; ++i)
        if (name == BUS_NAMES[i]) return i;
    return -1;
}

// The steady traffic of one bus: each frame at its period, its last byte
// counting up. One frame at a time reaches the bus, like any node's.
class BackgroundNode : public CanNode, public TimedNode {
public:
    // The node keeps its own copy of the frames; rate becomes the bit_rate it sends with.
    BackgroundNode(Timeline& timeline, CanBus& bus, std::vector<BackgroundFrame> frames, uint32_t rate)
        : timeline_(timeline), bus_(bus), frames_(std::move(frames))
    {
        bit_rate = rate;
        // Staggered by a millisecond each, as the senders' clocks would be.
        for (size_t i = 0; i < frames_.size(); ++i)
            timeline_.schedule((uint64_t)(i + 1) * US_PER_MS, this, (uint32_t)i);
    }
    // Background traffic ignores every other frame on the bus.
    void frame_received(const CanFrame&, uint64_t) override {}
    void frame_sent(const CanFrame&, uint64_t) override
    {
        // Only the queue's front is ever submitted, so the sent frame is the front; the next one
        // is then submitted in turn.
        queue_.pop_front();
        if (!queue_.empty()) bus_.submit(this, queue_.front());
    }
    void on_timer(uint32_t tag, uint64_t at_us) override
    {
        BackgroundFrame& f = frames_[tag];
        // The count advances every period, even when the frame is not queued again. A zero-length
        // frame has no counter.
        if (f.frame.len > 0) ++f.frame.data[f.frame.len - 1];
        // A frame still waiting for the bus is not queued twice.
        bool waiting = false;
        // Frames are compared by id only.
        for (const CanFrame& q : queue_) waiting = waiting || q.id == f.frame.id;
        if (!waiting) {
            queue_.push_back(f.frame);
            // A frame is submitted only when the queue was empty; otherwise frame_sent submits it
            // later.
            if (queue_.size() == 1) bus_.submit(this, queue_.front());
        }
        // The next time is taken from this timer's time, not from when the frame reached the bus,
        // so the period does not drift with bus load. A period of 0 is treated as 1 ms.
        timeline_.schedule(at_us + (uint64_t)(f.period_ms ? f.period_ms : 1) * US_PER_MS, this, tag);
    }

private:
    Timeline& timeline_;
    CanBus& bus_;
    std::vector<BackgroundFrame> frames_;
    Fifo<CanFrame> queue_;
};

namespace {

// Returns a spec with default values apart from its name, bus and ISO-TP ids.
UdsEcuSpec uds(const char* name, const char* bus, uint32_t request, uint32_t response, uint32_t functional,
               bool ext29)
{
    UdsEcuSpec e;
    e.name = name;
    e.bus = bus;
    e.isotp.request_id = request;
    e.isotp.response_id = response;
    e.isotp.functional_id = functional;
    e.isotp.ext29 = ext29;
    return e;
}

BackgroundFrame cyclic(const char* bus, uint32_t id, bool ext, std::vector<uint8_t> data, uint32_t period_ms)
{
    BackgroundFrame b;
    b.bus = bus;
    b.frame.id = id;
    b.frame.ext = ext;
    b.frame.len = (uint8_t)data.size();
    // Copies at most CAN_MAX_DATA bytes into the frame.
    for (size_t i = 0; i < data.size() && i < CAN_MAX_DATA; ++i) b.frame.data[i] = data[i];
    b.period_ms = period_ms;
    return b;
}

}  // namespace

// Engine, cluster and door use the same ids on three different buses, so they never share a bus.
// Body uses extended addressing and has no functional id. The background frames are sent only when
// background_on is set.
VehicleSpec default_vehicle()
{
    VehicleSpec v;
    v.ecus.push_back(uds("engine", "hs", 0x7E0, 0x7E8, 0x7DF, false));
    v.ecus.push_back(uds("gateway", "hs", 0x18DA10F1, 0x18DAF110, 0x18DB33F1, true));
    UdsEcuSpec body = uds("body", "hs", 0x6F1, 0x640, 0, false);
    body.isotp.ext_addr = true;
    body.isotp.request_address = 0x40;
    body.isotp.response_address = 0xF1;
    v.ecus.push_back(body);
    v.ecus.push_back(uds("cluster", "ms", 0x7E0, 0x7E8, 0x7DF, false));
    v.ecus.push_back(uds("door", "sw", 0x7E0, 0x7E8, 0x7DF, false));
    v.kline_ecus.push_back(KLineEcuSpec());
    v.background.push_back(cyclic("hs", 0x0C9, false, {0x80, 0x0B, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x00}, 10));
    v.background.push_back(cyclic("hs", 0x1E5, false, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 20));
    v.background.push_back(cyclic("hs", 0x3C1, false, {0x01, 0x02, 0x00, 0x00}, 100));
    v.background.push_back(cyclic("ms", 0x2F1, false, {0x00, 0x10, 0x00, 0x00, 0x00}, 100));
    v.background.push_back(cyclic("sw", 0x10242040, true, {0x00, 0x00}, 1000));
    return v;
}

Vehicle::Vehicle(Timeline& timeline, EcuFaults& faults, const VehicleSpec& spec) : spec_(spec), kline_(timeline)
{
    // Room for all at once: a device is made per test and per fuzz input.
    buses_.reserve(BUS_COUNT);
    ecus_.reserve(spec_.ecus.size());
    kline_ecus_.reserve(spec_.kline_ecus.size());
    // The buses are made first, because every node below is connected to and attached on one of
    // them.
    for (int i = 0; i < BUS_COUNT; ++i) buses_.push_back(std::make_unique<CanBus>(timeline, BUS_NAMES[i]));
    for (const UdsEcuSpec& e : spec_.ecus) {
        int b = bus_index(e.bus);
        // Entries naming an unknown bus are skipped, so ecu_count() can be less than the number of
        // specs.
        if (b < 0) continue;
        ecus_.push_back(std::make_unique<UdsEcu>(timeline, faults, e));
        UdsEcu& ecu = *ecus_.back();
        ecu.bit_rate = spec_.bus_rates[b];
        // connect gives the ECU the bus it sends on, and attach lets it receive from that bus.
        ecu.connect(buses_[(size_t)b].get());
        buses_[(size_t)b]->attach(&ecu);
    }
    for (const KLineEcuSpec& k : spec_.kline_ecus) {
        kline_ecus_.push_back(std::make_unique<KLineEcu>(timeline, faults, k));
        kline_ecus_.back()->connect(&kline_);
        kline_.attach(kline_ecus_.back().get());
    }
    for (const RecordedEcuSpec& e : spec_.recorded_ecus) {
        int b = bus_index(e.bus);
        if (b < 0) continue;
        recorded_.push_back(std::make_unique<RecordedEcu>(timeline, faults, e));
        RecordedEcu& ecu = *recorded_.back();
        ecu.bit_rate = spec_.bus_rates[b];
        ecu.connect(buses_[(size_t)b].get());
        buses_[(size_t)b]->attach(&ecu);
    }
    for (const ReplayTrack& t : spec_.replay_tracks) {
        int b = bus_index(t.bus);
        if (b < 0) continue;
        replays_.push_back(std::make_unique<ReplayNode>(timeline, *buses_[(size_t)b], t, spec_.bus_rates[b],
                                                        spec_.replay_loop));
        buses_[(size_t)b]->attach(replays_.back().get());
    }
    if (spec_.background_on)
        for (int b = 0; b < BUS_COUNT; ++b) {
            std::vector<BackgroundFrame> frames;
            for (const BackgroundFrame& f : spec_.background)
                if (bus_index(f.bus) == b) frames.push_back(f);
            if (frames.empty()) continue;
            background_.push_back(
                std::make_unique<BackgroundNode>(timeline, *buses_[(size_t)b], std::move(frames), spec_.bus_rates[b]));
            buses_[(size_t)b]->attach(background_.back().get());
        }
}

Vehicle::~Vehicle() = default;

// Returns the first UDS ECU with that name, or nullptr; recorded ECUs are not searched.
UdsEcu* Vehicle::ecu(const std::string& name)
{
    for (auto& e : ecus_)
        if (e->spec().name == name) return e.get();
    return nullptr;
}

void Vehicle::set_trace(const BusTraceFn& trace)
{
    // The same trace function serves all three buses and the K-line.
    for (auto& b : buses_) b->set_trace(trace);
    kline_.set_trace(trace);
}

}  // namespace sim
