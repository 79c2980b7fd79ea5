// ISO 15765-2 transport of an ECU: one endpoint with its request and response
// identifiers (11 or 29 bit, normal or extended addressing), segmenting its
// own answers (paced by the tester's flow control: block size, STmin, wait
// frames, overflow) and reassembling requests (answering first frames with
// its own block size and STmin, and again after each block).
//
// Protocol words as in the standard: single frame, first frame, consecutive
// frame, flow control. A request that breaks the sequence is dropped; an
// answer whose flow control does not come within N_Bs is abandoned.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "sim/can_frame.h"
#include "sim/ecu_faults.h"
#include "sim/timeline.h"

namespace sim {

inline constexpr size_t ISOTP_MAX_PAYLOAD = 4095;   // 12-bit first-frame length
inline constexpr uint32_t ISOTP_N_BS_US = 1000000;  // wait for flow control
inline constexpr uint32_t ISOTP_N_CR_US = 1000000;  // wait for the next consecutive frame
inline constexpr uint32_t ISOTP_WAIT_GAP_US = 50000;  // between the ECU's own wait frames
inline constexpr uint8_t ISOTP_PAD_BYTE = 0xAA;

enum : uint8_t {
    PCI_SINGLE = 0x00,
    PCI_FIRST = 0x10,
    PCI_CONSECUTIVE = 0x20,
    PCI_FLOW = 0x30,
    PCI_TYPE_MASK = 0xF0,
    FLOW_CTS = 0,
    FLOW_WAIT = 1,
    FLOW_OVERFLOW = 2,
};

struct IsoTpConfig {
    uint32_t request_id = 0x7E0;
    uint32_t response_id = 0x7E8;
    uint32_t functional_id = 0x7DF; // 0: none; single frames only
    bool ext29 = false;
    bool ext_addr = false;          // extended addressing: one address byte first
    uint8_t request_address = 0;    // address byte of frames to the ECU
    uint8_t response_address = 0;   // address byte of the ECU's frames
    uint8_t block_size = 0;         // announced in the ECU's flow control
    uint8_t stmin = 0;
    bool padding = true;            // the ECU's frames are 8 bytes long
    uint8_t pad_byte = ISOTP_PAD_BYTE;
};

class IsoTp : public TimedNode {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void isotp_frame_out(const CanFrame& frame) = 0;
        virtual void isotp_received(const std::vector<uint8_t>& payload, bool functional, uint64_t at_us) = 0;
    };

    IsoTp(Timeline& timeline, Sink& sink, EcuFaults& faults, const IsoTpConfig& config);
    const IsoTpConfig& config() const { return config_; }
    // True for a frame addressed to this endpoint (physically or functionally).
    bool accepts(const CanFrame& frame, bool* functional) const;
    void frame_in(const CanFrame& frame, bool functional, uint64_t at_us);
    // The ECU's node has put `frame` on the bus.
    void frame_sent(const CanFrame& frame, uint64_t at_us);
    // Starts an answer; false while another one is under way or when it is too long.
    bool send(const std::vector<uint8_t>& payload, uint64_t at_us);
    bool sending() const { return tx_state_ != Tx::idle; }
    void reset();
    void on_timer(uint32_t tag, uint64_t at_us) override;

    // What happened, for tests.
    unsigned aborted_tx = 0;     // answers abandoned (no or bad flow control)
    unsigned aborted_rx = 0;     // requests dropped (sequence, time-out)

private:
    enum class Tx : uint8_t { idle, wait_fc, sending };
    CanFrame make_frame(const uint8_t* bytes, size_t count) const;
    void emit(const uint8_t* bytes, size_t count);
    void send_flow(uint8_t status);
    void answer_first_frame(uint64_t at_us);
    void next_consecutive(uint64_t at_us);
    void schedule(uint32_t kind, uint64_t at_us, uint32_t gen);

    Timeline& timeline_;
    Sink& sink_;
    EcuFaults& faults_;
    IsoTpConfig config_;
    size_t pci_;                 // index of the protocol control byte

    // Transmission.
    Tx tx_state_ = Tx::idle;
    std::vector<uint8_t> tx_;
    size_t tx_pos_ = 0;
    uint8_t tx_sn_ = 0;
    unsigned tx_cf_count_ = 0;
    uint32_t tx_bs_ = 0, tx_bs_left_ = 0, tx_st_us_ = 0;
    bool tx_cf_out_ = false;      // a consecutive frame is waiting for the bus
    uint32_t tx_drop_cf_ = 0, tx_bad_sn_ = 0, tx_repeat_cf_ = 0;
    uint32_t tx_gen_ = 0;

    // Reception.
    bool rx_active_ = false;
    std::vector<uint8_t> rx_;
    size_t rx_len_ = 0;
    uint8_t rx_sn_ = 0;
    unsigned rx_block_count_ = 0;
    uint32_t rx_waits_left_ = 0;
    uint32_t rx_gen_ = 0;
};

}  // namespace sim
