// The interface's three CAN buses as the commands name them (--bus hs|ms|sw):
// the protocol IDs that connect a channel on each, the rate a channel starts
// with and the bit rates the bus's transceiver can run.
#pragma once

#include <string>

struct Bus {
    const char* name;
    unsigned long can_protocol;        // raw CAN frames
    unsigned long iso15765_protocol;   // ISO 15765 messages
    unsigned long default_rate;        // bit/s
    unsigned long min_rate, max_rate;  // bit/s
};

// The bus of that name, or null.
const Bus* FindBus(const std::string& name);

// Checks the bus name and the rate (negative: the bus's default) before anything is
// opened; on success `bus` and `rate` hold what to connect with.
bool CheckBusAndRate(const std::string& name, long requested_rate, const Bus** bus,
                     unsigned long* rate, std::string* error);

// "hs|ms|sw", for the options' help.
std::string BusNames();
