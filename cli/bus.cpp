#include "cli/bus.h"

#include "include/j2534_0404.h"

namespace {

// The channels of the medium-speed and single-wire buses are selected by the
// SAE J2534-2 protocol IDs of the second and third CAN channel (CAN_CH2,
// ISO15765_CH2, ...); the high-speed bus is the standard CAN and ISO15765.
constexpr unsigned long CAN_CH2 = 0x9001, CAN_CH3 = 0x9002;
constexpr unsigned long ISO15765_CH2 = 0x9401, ISO15765_CH3 = 0x9402;

// Rates by transceiver: ISO 11898-2 up to 1 Mbit/s, the fault-tolerant
// ISO 11898-3 up to 125 kbit/s, single-wire SAE J2411 up to 83.3 kbit/s
// (its high-speed mode); none below 10 kbit/s.
const Bus kBuses[] = {
    {"hs", CAN, ISO15765, 500000, 10000, 1000000},
    {"ms", CAN_CH2, ISO15765_CH2, 125000, 10000, 125000},
    {"sw", CAN_CH3, ISO15765_CH3, 33300, 10000, 83333},
};

}  // namespace

const Bus* FindBus(const std::string& name)
{
    for (const Bus& b : kBuses)
        if (name == b.name) return &b;
    return nullptr;
}

bool CheckBusAndRate(const std::string& name, long requested_rate, const Bus** bus,
                     unsigned long* rate, std::string* error)
{
    const Bus* b = FindBus(name);
    if (b == nullptr) {
        *error = "there is no bus '" + name + "' (" + BusNames() + ")";
        return false;
    }
    if (requested_rate >= 0 && ((unsigned long)requested_rate < b->min_rate || (unsigned long)requested_rate > b->max_rate)) {
        *error = "the " + std::string(b->name) + " bus cannot run at " + std::to_string(requested_rate) +
                 " bit/s (" + std::to_string(b->min_rate) + " to " + std::to_string(b->max_rate) + ")";
        return false;
    }
    *bus = b;
    *rate = requested_rate >= 0 ? (unsigned long)requested_rate : b->default_rate;
    return true;
}

std::string BusNames()
{
    std::string names;
    for (const Bus& b : kBuses) names += (names.empty() ? "" : "|") + std::string(b.name);
    return names;
}
