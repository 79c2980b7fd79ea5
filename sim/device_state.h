// What the interface holds for each channel device (0x10 .. 0x90): whether
// it runs, its setup record, its filter slots and periodic slots, as the
// host last wrote them. Shared by the interface (sim/device.h) and its bus
// ports (sim/can_port.h, sim/kline_port.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "sim/can_frame.h"
#include "sim/message.h"

namespace sim {

inline constexpr size_t FILTER_SLOTS = 16;
inline constexpr size_t PERIODIC_SLOTS = 32;

struct FilterSlot {
    Message mask, pattern, flow_control;   // empty data: not set
};
struct PeriodicSlot {
    uint32_t interval_ms = 0;              // 0: slot stopped
    Message msg;
};
// The N slots of one kind of a channel, made at the first write to one of
// them: a device has seven channels, most never get a filter or a periodic
// message, and making every slot of every channel was most of the cost of
// building a device. Until then each slot reads as empty and iteration
// passes over nothing.
template <class T, size_t N>
class Slots {
public:
    const T& operator[](size_t i) const { return items_ ? (*items_)[i] : empty(); }
    T& operator[](size_t i)
    {
        if (!items_) items_ = std::make_unique<std::array<T, N>>();
        return (*items_)[i];
    }
    T* begin() { return items_ ? items_->data() : nullptr; }
    T* end() { return items_ ? items_->data() + N : nullptr; }
    const T* begin() const { return items_ ? items_->data() : nullptr; }
    const T* end() const { return items_ ? items_->data() + N : nullptr; }
    static constexpr size_t size() { return N; }
    // Every slot back to empty, as before the first write: a discovery's
    // probes stop the device again and again, with the slots mostly unmade.
    void clear() { items_.reset(); }

private:
    static const T& empty()
    {
        static const T slot{};
        return slot;
    }
    std::unique_ptr<std::array<T, N>> items_;
};

struct ChannelState {
    bool started = false;
    uint8_t start_flags = 0;               // flags nibble of the last start
    bool suspended = false;                // periodic messages suspended
    unsigned buffer_clears = 0;
    std::vector<uint8_t> setup;            // last setup record written
    std::vector<uint8_t> d2_flow_setup;    // last CAN_D2_FLOW_CONTROL record
    Slots<FilterSlot, FILTER_SLOTS> filters;
    Slots<PeriodicSlot, PERIODIC_SLOTS> periodic;
};

inline constexpr size_t FRAME_BYTES_MAX = 12;
// The identifier bytes of a frame as the line carries them (2 or 4, most
// significant first), then its data; returns their number.
size_t frame_bytes(const CanFrame& frame, uint8_t* out);
// True when the slot's mask and pattern match those bytes and the slot's
// 29-bit flag agrees with the frame's identifier kind. A frame shorter than
// the filter does not match.
bool filter_matches(const FilterSlot& slot, const uint8_t* bytes, size_t count, bool ext29);

}  // namespace sim
