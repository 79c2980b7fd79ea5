// The vehicle's lines: a CAN bus (high-speed, medium-speed or single-wire)
// and the K-line.
//
// CanBus: every node hands the bus one frame at a time (a controller with
// one transmit buffer). When the bus is idle the pending frames arbitrate
// (lowest identifier wins), the winner occupies the bus for its bit time at
// the sender's bit rate, and at its end the sender hears frame_sent and every
// other node whose controller runs at the sender's rate, within the
// oscillator tolerance CAN allows (can_rates_match), hears frame_received (a
// node at another rate sees only noise). So frames of one bus go out one
// after another, never together, and their times are those of a real bus.
//
// KLine: a single wire shared by the interface and the K-line ECUs. A
// transmission is a whole message (bytes at 10 bits each, with a gap between
// bytes), a five-baud address byte, or a fast-init wake-up pattern; it waits
// until the line is free and reaches the other nodes at its end, with the
// time its first byte started.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/can_frame.h"
#include "sim/fifo.h"
#include "sim/timeline.h"

namespace sim {

// Bit rates two CAN controllers still exchange frames at: within 1.5 % of
// the faster one (33300 and 33333 do; 125000 and 250000 do not).
inline constexpr uint32_t CAN_RATE_TOLERANCE_PER_MILLE = 15;
bool can_rates_match(uint32_t a, uint32_t b);

class CanNode {
public:
    virtual ~CanNode() = default;
    virtual void frame_received(const CanFrame& frame, uint64_t end_us) = 0;
    virtual void frame_sent(const CanFrame& frame, uint64_t end_us) = 0;
    uint32_t bit_rate = 500000;   // the node's controller

private:
    friend class CanBus;
    bool pending_ = false;
    CanFrame frame_;
};

// Called for every frame at its end, with the bus name.
using BusTraceFn = std::function<void(const std::string& bus, const std::string& text, uint64_t end_us)>;

class CanBus : public TimedNode {
public:
    CanBus(Timeline& timeline, std::string name);
    const std::string& name() const { return name_; }
    void attach(CanNode* node);
    // The node's next frame; false while it still has one pending.
    bool submit(CanNode* node, const CanFrame& frame);
    bool busy() const { return busy_; }
    uint64_t frames() const { return frames_; }
    void set_trace(BusTraceFn trace) { trace_ = std::move(trace); }
    void on_timer(uint32_t tag, uint64_t at_us) override;

private:
    void arbitrate(uint64_t at_us);

    Timeline& timeline_;
    std::string name_;
    std::vector<CanNode*> nodes_;
    bool busy_ = false;
    bool arbitration_due_ = false;
    CanNode* sender_ = nullptr;
    uint64_t frames_ = 0;
    BusTraceFn trace_;
};

class KLineNode {
public:
    virtual ~KLineNode() = default;
    virtual void kline_message(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us) = 0;
    virtual void kline_address(uint8_t address, uint64_t end_us) = 0;     // five-baud
    virtual void kline_wake_up(uint64_t end_us) = 0;                      // fast init
    // The node's own transmission has ended (the address byte of a
    // five-baud initialisation comes as one byte, a wake-up pattern as none).
    virtual void kline_done(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us)
    {
        (void)bytes;
        (void)start_us;
        (void)end_us;
    }
    uint32_t baud = 10400;
};

inline constexpr uint32_t KLINE_BITS_PER_BYTE = 10;
inline constexpr uint32_t FIVE_BAUD = 5;

class KLine : public TimedNode {
public:
    explicit KLine(Timeline& timeline);
    void attach(KLineNode* node);
    void send(KLineNode* from, const std::vector<uint8_t>& bytes, uint32_t gap_us);
    void send_address(KLineNode* from, uint8_t address);
    void send_wake_up(KLineNode* from, uint32_t low_us, uint32_t total_us);
    uint64_t byte_us(uint32_t baud) const;
    bool busy() const { return busy_; }
    void set_trace(BusTraceFn trace) { trace_ = std::move(trace); }
    void on_timer(uint32_t tag, uint64_t at_us) override;

private:
    enum class Kind : uint8_t { message, address, wake_up };
    struct Transmission {
        KLineNode* from;
        Kind kind;
        std::vector<uint8_t> bytes;
        uint64_t duration_us;
    };
    void start_next(uint64_t at_us);

    Timeline& timeline_;
    std::vector<KLineNode*> nodes_;
    Fifo<Transmission> queue_;
    bool busy_ = false;
    uint64_t started_us_ = 0;
    BusTraceFn trace_;
};

}  // namespace sim
