// The interface's side of one CAN bus (high-speed: devices 0x10 CAN and 0x20
// ISO 15765; medium-speed 0x30/0x40; single-wire 0x70/0x80): its controller
// on the bus and its duties for the host.
//
// - Receiving: a frame is passed to the host when it matches a filter slot
//   (mask and pattern over identifier and data, the identifier kind agreeing
//   with the slot's 29-bit flag) of a started device of the bus. The
//   interface is told no filter type, so pass and block filters both pass a
//   frame here and the host decides. It goes up once, with the bus's CAN
//   device code (0x10, 0x30, 0x70).
// - Flow control as receiver: a first frame that matches a slot holding a
//   flow-control message (of the started ISO 15765 device) is answered at
//   once with that message as a frame; when the message announces a block
//   size, it is sent again after each block of consecutive frames.
// - Transmitting: each device's frames go out in the order the host wrote
//   them. A segmented message (first frame, consecutive frames, the last one
//   marked) is paced by the receiver's flow control, taken from the frames
//   that match the slot whose flow-control message carries the message's
//   identifier: block size and STmin (0xF1..0xF9 in 100 us steps) or the
//   setup's BS_TX / STMIN_TX when they are not 0xFF; wait frames restart the
//   wait, and one more than the setup's ISO15765_WFT_MAX aborts; overflow or
//   an unknown flow status aborts; no flow control within the frame's time
//   allowance aborts. An aborted message's remaining frames are dropped, and
//   a bus-error report goes to the host when BUS_ERROR_MSGS is on.
// - Echoes: with LOOPBACK on, every frame the host had sent (and every
//   periodic frame) is returned when it has left, as JMSG_OBJ_TX_MSG of its
//   device; the flow-control answers are not.
// - Periodic messages: each slot at its interval, the first at once; not
//   while the device is suspended, nor (with automatic suspension) while the
//   device sends a segmented message, until the resume message.
// The bit rate is the setup record's; at another rate than the vehicle's
// (beyond CAN's oscillator tolerance) the controller hears nothing and is
// heard by nobody.
#pragma once

#include <stdint.h>

#include <array>

#include "sim/bus.h"
#include "sim/device_state.h"
#include "sim/fifo.h"
#include "sim/host_link.h"
#include "sim/timeline.h"

namespace sim {

inline constexpr uint8_t NOT_SET = 0xFF;   // BS_TX / STMIN_TX not given
// data[id bytes] of a bus-error report about an own segmented message.
enum : uint8_t {
    BUS_ERROR_NO_FLOW_CONTROL = 0x01,
    BUS_ERROR_WAIT_LIMIT = 0x02,
    BUS_ERROR_OVERFLOW = 0x03,
    BUS_ERROR_FLOW_STATUS = 0x04,
};

struct CanSetup {
    uint32_t baud_rate = 0;
    uint8_t block_size = 0, separation_time = 0;
    uint8_t bs_tx = NOT_SET, stmin_tx = NOT_SET, wft_max = NOT_SET;
    uint16_t interframe_delay = 0;
};
inline constexpr size_t CAN_SETUP_SIZE = 16;
// Fields of a CAN_SETUP record (little-endian), or false when it is short.
bool parse_can_setup(const std::vector<uint8_t>& record, CanSetup* setup);

class CanPort : public CanNode, public TimedNode {
public:
    CanPort(HostLink& host, Timeline& timeline, CanBus& bus, uint8_t can_code, uint8_t iso_code,
            ChannelState& can, ChannelState& iso, uint32_t default_rate);

    // From the host (already recorded in the channel state).
    void host_message(uint8_t device, const Message& msg);   // TX_MSG, suspend, resume
    void periodic_changed(uint8_t device, uint8_t slot);
    void setup_written(const std::vector<uint8_t>& record);
    void device_started(uint8_t device);
    void device_stopped(uint8_t device);

    const CanSetup& setup() const { return setup_; }
    uint64_t aborted() const { return aborted_; }
    uint64_t forwarded() const { return forwarded_; }

    void frame_received(const CanFrame& frame, uint64_t end_us) override;
    void frame_sent(const CanFrame& frame, uint64_t end_us) override;
    void on_timer(uint32_t tag, uint64_t at_us) override;

private:
    enum class Seg : uint8_t { idle, wait_fc, sending };
    enum class Item : uint8_t { frame, resume, suspend };
    struct TxItem {
        Item kind = Item::frame;
        CanFrame frame;
        uint8_t pci = 0;          // index of the ISO 15765 control byte in frame.data
        bool last = false;        // last consecutive frame
        uint32_t allowance_ms = 0;
    };
    struct Lane {
        uint8_t code = 0;
        bool iso = false;
        ChannelState* ch = nullptr;
        Fifo<TxItem> queue;
        Seg seg = Seg::idle;
        int fc_slot = -1;
        uint32_t bs = 0, bs_left = 0, st_us = 0;
        uint64_t not_before = 0;
        uint64_t pacing_at = UINT64_MAX;   // time of the pacing timer last set
        CanFrame first;                    // first frame of the message under way
        unsigned waits = 0;
        uint32_t gen = 0;
        bool auto_suspended = false;
        std::array<uint32_t, PERIODIC_SLOTS> periodic_gen{};
        std::array<bool, PERIODIC_SLOTS> periodic_queued{};
    };
    struct Receiving {             // a segmented message to the interface, per slot
        bool active = false;
        uint8_t bs = 0;
        uint8_t count = 0;
    };
    enum class Source : uint8_t { none, flow, periodic, lane0, lane1 };
    struct PeriodicOut {
        CanFrame frame;
        uint8_t lane;
        uint8_t slot;
    };

    Lane* lane_of(uint8_t device);
    bool to_frame(const Message& msg, CanFrame* frame) const;
    void pump(uint64_t at_us);
    bool lane_ready(Lane& lane, uint64_t at_us);
    void sent_from_lane(Lane& lane, uint64_t at_us);
    void flow_control_in(Lane& lane, const CanFrame& frame, uint64_t at_us);
    void flow_duties(const CanFrame& frame);
    void abort_message(Lane& lane, uint8_t reason, uint64_t at_us);
    void echo(const Lane& lane, const CanFrame& frame, uint64_t at_us);
    void forward(const CanFrame& frame, uint64_t at_us);
    int find_fc_slot(const Lane& lane, const CanFrame& first) const;
    void schedule_lane(Lane& lane, uint32_t kind, uint64_t at_us);

    HostLink& host_;
    Timeline& timeline_;
    CanBus& bus_;
    uint32_t default_rate_;
    CanSetup setup_;
    Lane lanes_[2];
    Fifo<CanFrame> flow_out_;
    Fifo<PeriodicOut> periodic_out_;
    std::array<Receiving, FILTER_SLOTS> receiving_{};
    Source in_flight_ = Source::none;
    uint64_t aborted_ = 0;
    uint64_t forwarded_ = 0;
};

}  // namespace sim
