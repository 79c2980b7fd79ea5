// ISO-TP endpoint of an ECU: one handler per frame type.
#include "sim/isotp.h"

#include <algorithm>

namespace sim {

namespace {

// Timer kinds, kept in the top four bits of a timer tag. The first two belong to transmission and
// are checked against tx_gen_, the last two to reception and rx_gen_.
enum : uint32_t {
    TIMER_N_BS = 1,        // flow control did not come
    TIMER_ST = 2,          // separation time over: next consecutive frame
    TIMER_N_CR = 3,        // consecutive frame did not come
    TIMER_WAIT = 4,        // next own wait frame, or the clear-to-send after them
};
// A tag is kind << 28 with the generation masked to 28 bits, so TIMER_ST with generation 5 becomes
// 0x20000005. on_timer splits it the same way.
constexpr unsigned TIMER_KIND_SHIFT = 28;
constexpr uint32_t TIMER_GEN_MASK = (1u << TIMER_KIND_SHIFT) - 1;
// Payload bytes per frame type under normal addressing. Extended addressing (pci_ = 1) takes one
// byte from each for the address byte.
constexpr size_t SF_MAX = 7;
constexpr size_t FF_DATA = 6;
constexpr size_t CF_DATA = 7;
constexpr uint8_t SN_MASK = 0x0F;
// The first frame carries a 12-bit length, and the low nibble of its byte 0 holds bits 8 to 11.
constexpr size_t FF_LENGTH_HIGH_MASK = 0x0F;

}  // namespace

// pci_ is 1 under extended addressing, because the address byte comes before the protocol control
// byte, and 0 otherwise.
IsoTp::IsoTp(Timeline& timeline, Sink& sink, EcuFaults& faults, const IsoTpConfig& config)
    : timeline_(timeline), sink_(sink), faults_(faults), config_(config), pci_(config.ext_addr ? 1 : 0)
{
}

bool IsoTp::accepts(const CanFrame& frame, bool* functional) const
{
    // A frame must have a byte past the address byte, so frame_in can always read the protocol
    // control byte.
    if (frame.ext != config_.ext29 || frame.len <= pci_) return false;
    if (frame.id == config_.request_id) {
        // Under extended addressing, physical requests must also carry the request address byte.
        if (config_.ext_addr && frame.data[0] != config_.request_address) return false;
        *functional = false;
        return true;
    }
    // Functional requests are taken only as single frames, and a functional_id of 0 turns them
    // off.
    if (config_.functional_id != 0 && frame.id == config_.functional_id &&
        (frame.data[pci_] & PCI_TYPE_MASK) == PCI_SINGLE) {
        *functional = true;
        return true;
    }
    return false;
}

void IsoTp::reset()
{
    // Buffers and counters are left as they are. Bumping both generations turns every timer
    // already on the timeline into a no-op.
    tx_state_ = Tx::idle;
    tx_cf_out_ = false;
    rx_active_ = false;
    ++tx_gen_;
    ++rx_gen_;
}

void IsoTp::schedule(uint32_t kind, uint64_t at_us, uint32_t gen)
{
    timeline_.schedule(at_us, this, (kind << TIMER_KIND_SHIFT) | (gen & TIMER_GEN_MASK));
}

CanFrame IsoTp::make_frame(const uint8_t* bytes, size_t count) const
{
    CanFrame f;
    f.id = config_.response_id;
    f.ext = config_.ext29;
    size_t n = 0;
    // Under extended addressing the response address byte goes first, and any bytes beyond
    // CAN_MAX_DATA are cut.
    if (config_.ext_addr) f.data[n++] = config_.response_address;
    for (size_t i = 0; i < count && n < CAN_MAX_DATA; ++i) f.data[n++] = bytes[i];
    // With padding on, a single frame of three payload bytes (four bytes with its PCI) is filled
    // up to CAN_MAX_DATA with pad_byte.
    if (config_.padding)
        while (n < CAN_MAX_DATA) f.data[n++] = config_.pad_byte;
    f.len = (uint8_t)n;
    return f;
}

void IsoTp::emit(const uint8_t* bytes, size_t count) { sink_.isotp_frame_out(make_frame(bytes, count)); }

void IsoTp::send_flow(uint8_t status)
{
    // Flow control always announces this endpoint's own block size and STmin from the config.
    const uint8_t fc[3] = {(uint8_t)(PCI_FLOW | status), config_.block_size, config_.stmin};
    emit(fc, sizeof fc);
}

// While waits are owed, a flow control "wait" and the next one after the
// gap; then "continue to send" and the wait for the first consecutive frame.
void IsoTp::answer_first_frame(uint64_t at_us)
{
    if (rx_waits_left_ > 0) {
        --rx_waits_left_;
        send_flow(FLOW_WAIT);
        schedule(TIMER_WAIT, at_us + ISOTP_WAIT_GAP_US, rx_gen_);
    } else {
        send_flow(FLOW_CTS);
        schedule(TIMER_N_CR, at_us + ISOTP_N_CR_US, rx_gen_);
    }
}

// ---------------------------------------------------------------------------
// Transmission

bool IsoTp::send(const std::vector<uint8_t>& payload, uint64_t at_us)
{
    (void)at_us;
    // Refused while an earlier answer is waiting for flow control or still sending, and for an
    // empty or over-long payload.
    if (tx_state_ != Tx::idle || payload.empty() || payload.size() > ISOTP_MAX_PAYLOAD) return false;
    const size_t sf_max = SF_MAX - pci_;
    uint8_t frame[CAN_MAX_DATA];
    // A five-byte payload under normal addressing fits (sf_max is 7) and goes out as 05 plus the
    // bytes, leaving the transmission idle.
    if (payload.size() <= sf_max) {
        frame[0] = (uint8_t)(PCI_SINGLE | payload.size());
        std::copy(payload.begin(), payload.end(), frame + 1);
        emit(frame, 1 + payload.size());
        return true;
    }
    tx_ = payload;
    const size_t first = FF_DATA - pci_;
    // For 300 bytes (0x12C) the first two bytes are 0x11 0x2C, followed by FF_DATA - pci_ payload
    // bytes.
    frame[0] = (uint8_t)(PCI_FIRST | ((payload.size() >> 8) & FF_LENGTH_HIGH_MASK));
    frame[1] = (uint8_t)(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.begin() + (ptrdiff_t)first, frame + 2);
    emit(frame, 2 + first);
    tx_pos_ = first;
    // Consecutive frames are numbered from 1 and wrap from 15 to 0.
    tx_sn_ = 1;
    tx_cf_count_ = 0;
    tx_drop_cf_ = tx_bad_sn_ = tx_repeat_cf_ = 0;
    uint32_t v = 0;
    // Each fault count names the n-th consecutive frame of this answer, counted from 1, so 0 never
    // matches. A fault taken with value 0 uses FAULTY_CF_DEFAULT.
    if (faults_.take(EcuFaultKind::drop_cf, &v)) tx_drop_cf_ = v ? v : FAULTY_CF_DEFAULT;
    if (faults_.take(EcuFaultKind::bad_sn, &v)) tx_bad_sn_ = v ? v : FAULTY_CF_DEFAULT;
    if (faults_.take(EcuFaultKind::repeat_cf, &v)) tx_repeat_cf_ = v ? v : FAULTY_CF_DEFAULT;
    tx_state_ = Tx::wait_fc;
    tx_cf_out_ = false;
    // N_Bs runs from the end of the first frame (frame_sent), which follows soon.
    return true;
}

void IsoTp::next_consecutive(uint64_t at_us)
{
    // Each call puts at most one consecutive frame on the bus; only a dropped frame makes the loop
    // build the next one at once.
    const size_t room = CF_DATA - pci_;
    for (;;) {
        const size_t n = std::min(room, tx_.size() - tx_pos_);
        ++tx_cf_count_;
        uint8_t frame[CAN_MAX_DATA];
        uint8_t sn = tx_sn_;
        // A bad sequence number is sent one too high, while tx_sn_ advances normally, so the
        // frames after it are numbered correctly again.
        if (tx_cf_count_ == tx_bad_sn_) sn = (uint8_t)((sn + 1) & SN_MASK);
        frame[0] = (uint8_t)(PCI_CONSECUTIVE | sn);
        std::copy(tx_.begin() + (ptrdiff_t)tx_pos_, tx_.begin() + (ptrdiff_t)(tx_pos_ + n), frame + 1);
        tx_pos_ += n;
        tx_sn_ = (uint8_t)((tx_sn_ + 1) & SN_MASK);
        if (tx_cf_count_ == tx_drop_cf_) {
            // Lost on the way: counted as sent, the next one follows at once.
            if (tx_pos_ >= tx_.size()) {
                tx_state_ = Tx::idle;
                return;
            }
            // A block size of 0 means no further flow control; otherwise tx_bs_left_ counts the
            // frames left in the current block, a dropped one included.
            if (tx_bs_ != 0 && --tx_bs_left_ == 0) {
                tx_state_ = Tx::wait_fc;
                schedule(TIMER_N_BS, at_us + ISOTP_N_BS_US, ++tx_gen_);
                return;
            }
            continue;
        }
        // The frame is still sent, but position and number are rolled back so the same data and
        // number go out again. Clearing tx_repeat_cf_ limits this to one repeat.
        if (tx_cf_count_ == tx_repeat_cf_) {
            // Taken back: the next consecutive frame is this one again.
            tx_pos_ -= n;
            tx_sn_ = (uint8_t)((tx_sn_ - 1) & SN_MASK);
            tx_repeat_cf_ = 0;
        }
        // This flag stays set until frame_sent sees the frame, so a separation timer cannot send a
        // second frame in the meantime.
        tx_cf_out_ = true;
        emit(frame, 1 + n);
        return;
    }
}

void IsoTp::frame_sent(const CanFrame& frame, uint64_t at_us)
{
    // Every frame of this node comes here, flow controls included; only the first frame and the
    // pending consecutive frame move the transmission on.
    if (frame.len <= pci_) return;
    const uint8_t type = frame.data[pci_] & PCI_TYPE_MASK;
    if (type == PCI_FIRST && tx_state_ == Tx::wait_fc) {
        schedule(TIMER_N_BS, at_us + ISOTP_N_BS_US, ++tx_gen_);
        return;
    }
    if (type != PCI_CONSECUTIVE || !tx_cf_out_ || tx_state_ != Tx::sending) return;
    tx_cf_out_ = false;
    // The last frame is out, and bumping tx_gen_ voids any timer still pending.
    if (tx_pos_ >= tx_.size()) {
        tx_state_ = Tx::idle;
        ++tx_gen_;
        return;
    }
    if (tx_bs_ != 0 && --tx_bs_left_ == 0) {
        tx_state_ = Tx::wait_fc;
        schedule(TIMER_N_BS, at_us + ISOTP_N_BS_US, ++tx_gen_);
        return;
    }
    // Otherwise the next frame follows tx_st_us_ after this one ended, with that time taken from
    // the tester's flow control.
    schedule(TIMER_ST, at_us + tx_st_us_, ++tx_gen_);
}

// ---------------------------------------------------------------------------
// Reception

void IsoTp::frame_in(const CanFrame& frame, bool functional, uint64_t at_us)
{
    const uint8_t* d = frame.data + pci_;
    const size_t n = frame.len - pci_;
    switch (d[0] & PCI_TYPE_MASK) {
    case PCI_SINGLE: {
        size_t len = d[0] & 0x0F;
        // The length nibble must be nonzero and fit in the bytes after the PCI. A 4-byte frame
        // with PCI 0x05 has only 3 such bytes and is dropped.
        if (len == 0 || len > n - 1) return;
        // A valid single frame ends any reassembly in progress, so its N_Cr timer later finds
        // rx_active_ false.
        rx_active_ = false;
        sink_.isotp_received(std::vector<uint8_t>(d + 1, d + 1 + len), functional, at_us);
        return;
    }
    case PCI_FIRST: {
        if (functional || n < 2) return;
        size_t len = ((size_t)(d[0] & FF_LENGTH_HIGH_MASK) << 8) | d[1];
        // A first frame whose length would fit in a single frame is ignored.
        if (len <= SF_MAX - pci_) return;
        uint32_t v = 0;
        // Under the no_fc fault the first frame is ignored entirely, so no flow control answers
        // it.
        if (faults_.take(EcuFaultKind::no_fc, &v)) return;
        rx_.assign(d + 2, d + n);
        rx_len_ = len;
        rx_sn_ = 1;
        rx_block_count_ = 0;
        rx_active_ = true;
        ++rx_gen_;
        rx_waits_left_ = 0;
        if (faults_.take(EcuFaultKind::fc_wait, &v)) rx_waits_left_ = v ? v : WAIT_FRAMES_DEFAULT;
        answer_first_frame(at_us);
        return;
    }
    case PCI_CONSECUTIVE: {
        if (!rx_active_ || functional) return;
        if ((d[0] & SN_MASK) != rx_sn_) {
            rx_active_ = false;
            ++rx_gen_;
            ++aborted_rx;
            return;
        }
        rx_sn_ = (uint8_t)((rx_sn_ + 1) & SN_MASK);
        // Bytes beyond the announced length, such as padding, are discarded. With length 16 and
        // normal addressing: 6 bytes from the first frame, 7 from the first CF, then only 3 of the
        // second.
        size_t take = std::min(n - 1, rx_len_ - rx_.size());
        rx_.insert(rx_.end(), d + 1, d + 1 + take);
        if (rx_.size() >= rx_len_) {
            rx_active_ = false;
            ++rx_gen_;
            sink_.isotp_received(rx_, false, at_us);
            return;
        }
        // Completion is checked first, so no flow control follows the last frame; otherwise a
        // clear-to-send is sent after every block_size frames.
        if (config_.block_size != 0 && ++rx_block_count_ == config_.block_size) {
            rx_block_count_ = 0;
            send_flow(FLOW_CTS);
        }
        schedule(TIMER_N_CR, at_us + ISOTP_N_CR_US, ++rx_gen_);
        return;
    }
    case PCI_FLOW: {
        // Flow control counts only while waiting for it; functional or too-short frames are
        // dropped.
        if (tx_state_ != Tx::wait_fc || functional || n < 3) return;
        const uint8_t status = d[0] & 0x0F;
        if (status == FLOW_WAIT) {
            schedule(TIMER_N_BS, at_us + ISOTP_N_BS_US, ++tx_gen_);
            return;
        }
        // Overflow or any unknown status abandons the answer.
        if (status != FLOW_CTS) {
            tx_state_ = Tx::idle;
            ++tx_gen_;
            ++aborted_tx;
            return;
        }
        tx_bs_ = d[1];
        tx_bs_left_ = d[1];
        tx_st_us_ = stmin_us(d[2]);
        tx_state_ = Tx::sending;
        ++tx_gen_;
        // The first consecutive frame is built at once, with no separation time before it.
        next_consecutive(at_us);
        return;
    }
    default:
        return;
    }
}

void IsoTp::on_timer(uint32_t tag, uint64_t at_us)
{
    const uint32_t kind = tag >> TIMER_KIND_SHIFT;
    const uint32_t gen = tag & TIMER_GEN_MASK;
    switch (kind) {
    case TIMER_N_BS:
        // Generations are compared masked because only 28 bits fit in the tag; a mismatch means
        // the timer belongs to an earlier step.
        if (gen == (tx_gen_ & TIMER_GEN_MASK) && tx_state_ == Tx::wait_fc) {
            tx_state_ = Tx::idle;
            ++aborted_tx;
        }
        return;
    case TIMER_ST:
        if (gen == (tx_gen_ & TIMER_GEN_MASK) && tx_state_ == Tx::sending && !tx_cf_out_)
            next_consecutive(at_us);
        return;
    case TIMER_N_CR:
        if (gen == (rx_gen_ & TIMER_GEN_MASK) && rx_active_) {
            rx_active_ = false;
            ++aborted_rx;
        }
        return;
    case TIMER_WAIT:
        // This sends the next owed wait frame or, once none are left, the clear-to-send.
        if (gen != (rx_gen_ & TIMER_GEN_MASK) || !rx_active_) return;
        answer_first_frame(at_us);
        return;
    default:
        return;
    }
}

}  // namespace sim
