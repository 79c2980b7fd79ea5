// The tables of protocol_map.h. The J2534-2 values are the standard's
// (include/j2534_0404.h).
#include "passthru0404/protocol_map.h"

#include "include/j2534_0404.h"
#include "link/channel_status.h"
#include "passthru/channels.h"

namespace {

struct PinSelected {
    uint32_t protocol;
    uint32_t channel;
};
const PinSelected pin_selected[] = {
    {CAN_PS, CHANNEL_MSCAN},
    {ISO15765_PS, CHANNEL_MSISO15765},
    {SW_CAN_PS, CHANNEL_SWCAN},
    {SW_ISO15765_PS, CHANNEL_SWISO15765},
};

enum : uint32_t { RATES_MAX = 6 };

// The rates of a line, by the channels on it; a 0 ends a shorter list.
struct LineRates {
    uint32_t channels[2];
    uint32_t rates[RATES_MAX];
};
const LineRates line_rates[] = {
    // J2534-1: ISO 9141 and ISO 14230 at 10400, also 10000.
    {{CHANNEL_ISO9141, CHANNEL_ISO14230}, {10400, 10000}},
    // J2534-1: CAN and ISO 15765 at 125000, 250000, 500000.
    {{CHANNEL_CAN, CHANNEL_ISO15765}, {125000, 250000, 500000}},
    // The medium-speed bus: the same, and its own 83333 and 95238.
    {{CHANNEL_MSCAN, CHANNEL_MSISO15765}, {83333, 95238, 125000, 250000, 500000}},
    // Single-wire CAN: 33333 (the system's own figure for it: 33300) and the
    // high-speed mode's 83333.
    {{CHANNEL_SWCAN, CHANNEL_SWISO15765}, {33333, 33300, 83333}},
};

// A rate a line is asked for by its nominal figure and runs at another.
struct RateRun {
    uint32_t channels[2];
    uint32_t asked, runs;
};
const RateRun rate_runs[] = {
    {{CHANNEL_SWCAN, CHANNEL_SWISO15765}, 33333, 33300},
};

struct BusPins {
    uint32_t channels[2];
    uint32_t pins;
};
const BusPins bus_pins[] = {
    {{CHANNEL_MSCAN, CHANNEL_MSISO15765}, J1962_PINS_3_11},
    {{CHANNEL_SWCAN, CHANNEL_SWISO15765}, J1962_PINS_1},
};

// An ISO 15765 ProtocolID and the CAN ID of the same bus and kind.
struct CanOfIso {
    uint32_t iso;
    uint32_t can;
};
const CanOfIso can_of_iso[] = {
    {ISO15765, CAN},
    {ISO15765_PS, CAN_PS},
    {SW_ISO15765_PS, SW_CAN_PS},
    {0x9400, 0x9000},   // the system's own IDs of the three buses
    {0x9401, 0x9001},
    {0x9402, 0x9002},
};

// The CAN channel of the bus of an ISO 15765 channel.
struct BusCan {
    uint32_t iso;
    uint32_t can;
};
const BusCan bus_can[] = {
    {CHANNEL_ISO15765, CHANNEL_CAN},
    {CHANNEL_MSISO15765, CHANNEL_MSCAN},
    {CHANNEL_SWISO15765, CHANNEL_SWCAN},
};

}  // namespace

uint32_t Channel0404(uint32_t ProtocolID, uint32_t Flags)
{
    for (const PinSelected& p : pin_selected)
        if (p.protocol == ProtocolID)
            return p.channel;
    return ChannelOfProtocol(ProtocolID, Flags);
}

bool LineRunsBaudRate(uint32_t ChannelID, uint32_t BaudRate)
{
    for (const LineRates& line : line_rates) {
        if (line.channels[0] != ChannelID && line.channels[1] != ChannelID)
            continue;
        for (uint32_t rate : line.rates)
            if (rate != 0 && rate == BaudRate)
                return true;
        return false;
    }
    return false;
}

uint32_t LineRunRate(uint32_t ChannelID, uint32_t BaudRate)
{
    for (const RateRun& r : rate_runs)
        if ((r.channels[0] == ChannelID || r.channels[1] == ChannelID) && r.asked == BaudRate)
            return r.runs;
    return BaudRate;
}

uint32_t J1962PinsOf(uint32_t ChannelID)
{
    for (const BusPins& bus : bus_pins)
        if (bus.channels[0] == ChannelID || bus.channels[1] == ChannelID)
            return bus.pins;
    return 0;
}

uint32_t ReceivedProtocol(uint32_t ChannelID, uint32_t connected, uint32_t received)
{
    if (received == ChannelID)
        return connected;
    for (const BusCan& b : bus_can) {
        if (b.iso != ChannelID || b.can != received)
            continue;
        for (const CanOfIso& c : can_of_iso)
            if (c.iso == connected)
                return c.can;
        // Connected by the channel's own number: the CAN channel's number.
        return received;
    }
    return received;
}
