// The interface's side of the K-line (device 0x90).
//
// - Setup records (ISO_SETUP, 56 bytes) give the baud rate, the timing and,
//   in init_type, an initialisation request: 0x20 five-baud (the address at
//   5 baud; then 0x55 and the key bytes are awaited within W1+W2+W3, the
//   inverted key byte 2 is sent after W4, and the ECU's inverted address is
//   awaited within W4; the result goes to the host as JMSG_FLAG_INIT_RESULT
//   with key byte 1, key byte 2 and the address; a failed initialisation
//   reports nothing), 0x10 fast (the next message the host sends is preceded
//   by the wake-up pattern, TiniL low within TWUP). Bit 0x80: no checksum.
// - Host messages arrive in pieces of 12 (JMSG_FLAG_MORE: more follow); the
//   whole message goes out with the checksum appended (unless bit 0x80) and
//   P4min between bytes, and is echoed in pieces (checksum included) with
//   LOOPBACK on.
// - What the ECUs send reaches the host in pieces of 12 bytes, checksum
//   included; a message ends when the line has been quiet for P1max, and a
//   message of a multiple of 12 bytes is ended by an empty piece.
#pragma once

#include <stdint.h>

#include <vector>

#include "sim/bus.h"
#include "sim/device_state.h"
#include "sim/host_link.h"
#include "sim/timeline.h"

namespace sim {

inline constexpr size_t ISO_SETUP_SIZE = 56;
enum : uint8_t {
    INIT_FIVE_BAUD = 0x20,
    INIT_FAST = 0x10,
    INIT_NO_CHECKSUM = 0x80,
};

struct KLineSetup {
    uint32_t baud_rate = 10400;
    uint8_t init_address = 0x33;
    uint8_t init_type = 0;
    uint16_t p1_max = 20, p4_min = 5;
    uint16_t w1_max = 300, w2_max = 20, w3_max = 20, w4_min = 25, w4_max = 50;
    uint16_t tini_l = 25, twup = 50;
};
// Fields of an ISO_SETUP record (little-endian), or false when it is short.
bool parse_kline_setup(const std::vector<uint8_t>& record, KLineSetup* setup);

class KLinePort : public KLineNode, public TimedNode {
public:
    enum class Init : uint8_t { none, address, keys, inverted_address };

    KLinePort(HostLink& host, Timeline& timeline, KLine& line, ChannelState& ch);
    void setup_written(const std::vector<uint8_t>& record);
    void host_message(const Message& msg);
    void device_stopped();
    Init init_state() const { return init_; }
    const KLineSetup& setup() const { return setup_; }

    void kline_message(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us) override;
    void kline_address(uint8_t address, uint64_t end_us) override;
    void kline_wake_up(uint64_t end_us) override;
    void kline_done(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us) override;
    void on_timer(uint32_t tag, uint64_t at_us) override;

private:
    void pieces(const std::vector<uint8_t>& bytes, bool echo, uint64_t at_us);
    void timer(uint32_t kind, uint64_t at_us);

    HostLink& host_;
    Timeline& timeline_;
    KLine& line_;
    ChannelState& ch_;
    KLineSetup setup_;
    Init init_ = Init::none;
    uint8_t kb1_ = 0, kb2_ = 0;
    bool wake_pending_ = false;
    std::vector<uint8_t> tx_;       // pieces of the host's message so far
    std::vector<uint8_t> rx_;       // bytes of the ECU's message so far
    uint64_t rx_end_us_ = 0;
    uint32_t gen_ = 0;
};

}  // namespace sim
