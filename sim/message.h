// One device message of the line, as the model handles it: header fields and
// `size` data bytes, with its wire encoding (sim/device.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "link/jmsg.h"

namespace sim {

struct Message {
    uint8_t id = 0;
    uint8_t dev_op = 0;
    uint8_t flags_type = 0;
    uint8_t timestamp[4] = {0, 0, 0, 0};
    std::vector<uint8_t> data;   // `size` is data.size() (at most JMSG_MAX_SIZE)

    uint8_t device() const { return jmsg_device(dev_op); }
    uint8_t operation() const { return jmsg_operation(dev_op); }
    uint8_t flags() const { return jmsg_flags(flags_type); }
    uint8_t object() const { return jmsg_object(flags_type); }
};

// Wire bytes of a message: 8 header bytes and the data.
std::vector<uint8_t> encode(const Message& msg);
// The same into `out`, which has room for JMSG_HEADER_SIZE + JMSG_MAX_SIZE
// bytes; returns the count written.
size_t encode(const Message& msg, uint8_t* out);
// Message from wire bytes; false unless `count` is exactly 8 + size.
bool decode(const uint8_t* bytes, size_t count, Message* msg);

}  // namespace sim
