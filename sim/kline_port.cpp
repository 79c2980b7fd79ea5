// The interface on the K-line: initialisations, messages in pieces.
#include "sim/kline_port.h"

#include <algorithm>

#include "sim/kline_ecu.h"

namespace sim {

namespace {

// Tags pack the kind above bit 28 with the low 28 bits of gen_, so any bump of gen_ voids all
// pending timers.
enum : uint32_t { TIMER_INIT_TIMEOUT = 1, TIMER_SEND_INVERTED = 2, TIMER_MESSAGE_END = 3 };
constexpr unsigned KIND_SHIFT = 28;
constexpr uint32_t GEN_MASK = (1u << KIND_SHIFT) - 1;
constexpr size_t KEY_ANSWER_SIZE = 3;    // 0x55, key byte 1, key byte 2
constexpr size_t INIT_RESULT_SIZE = 3;
// Bytes in flight beyond the W times: a margin for their own time on the line.
constexpr uint64_t BYTE_MARGIN_US = 10 * US_PER_MS;

// Little-endian 16-bit field: bytes 0x2C 0x01 give 300.
uint16_t le16(const std::vector<uint8_t>& r, size_t at) { return (uint16_t)(r[at] | (r[at + 1] << 8)); }

}  // namespace

bool parse_kline_setup(const std::vector<uint8_t>& r, KLineSetup* s)
{
    // A short record is refused and leaves *s untouched.
    if (r.size() < ISO_SETUP_SIZE) return false;
    s->baud_rate = jmsg_get_le32(&r[0]);
    s->init_address = r[4];
    s->init_type = r[5];
    s->p1_max = le16(r, 8);
    s->p4_min = le16(r, 18);
    s->w1_max = le16(r, 32);
    s->w2_max = le16(r, 36);
    s->w3_max = le16(r, 40);
    s->w4_min = le16(r, 42);
    s->w4_max = le16(r, 44);
    s->tini_l = le16(r, 50);
    s->twup = le16(r, 52);
    return true;
}

KLinePort::KLinePort(HostLink& host, Timeline& timeline, KLine& line, ChannelState& ch)
    : host_(host), timeline_(timeline), line_(line), ch_(ch)
{
    baud = setup_.baud_rate;
    // Attaching registers this port for the line's callbacks.
    line_.attach(this);
}

void KLinePort::timer(uint32_t kind, uint64_t at_us)
{
    timeline_.schedule(at_us, this, (kind << KIND_SHIFT) | (gen_ & GEN_MASK));
}

void KLinePort::setup_written(const std::vector<uint8_t>& record)
{
    KLineSetup s;
    // An unparsable record keeps the previous setup, and a baud rate of 0 keeps the previous baud.
    if (!parse_kline_setup(record, &s)) return;
    setup_ = s;
    if (s.baud_rate != 0) baud = s.baud_rate;
    // Five-baud wins when both bits are set and starts at once. A fast init only marks that the
    // wake-up pattern goes before the next host message.
    if (s.init_type & INIT_FIVE_BAUD) {
        ++gen_;
        init_ = Init::address;
        kb1_ = kb2_ = 0;
        line_.send_address(this, s.init_address);
    } else if (s.init_type & INIT_FAST) {
        wake_pending_ = true;
    }
}

void KLinePort::host_message(const Message& msg)
{
    // Only transmit messages on a started channel count; pieces flagged MORE gather in tx_ until
    // the last one.
    if (msg.object() != JMSG_OBJ_TX_MSG || !ch_.started) return;
    tx_.insert(tx_.end(), msg.data.begin(), msg.data.end());
    if (msg.flags() & JMSG_FLAG_MORE) return;
    std::vector<uint8_t> bytes;
    bytes.swap(tx_);
    if (bytes.empty()) return;
    // The checksum covers all the gathered bytes, unless the setup turns it off.
    if (!(setup_.init_type & INIT_NO_CHECKSUM)) bytes.push_back(kline_checksum(bytes.data(), bytes.size()));
    if (wake_pending_) {
        wake_pending_ = false;
        line_.send_wake_up(this, setup_.tini_l * (uint32_t)US_PER_MS, setup_.twup * (uint32_t)US_PER_MS);
    }
    // p4_min, in milliseconds, is the gap between the bytes sent.
    line_.send(this, bytes, setup_.p4_min * (uint32_t)US_PER_MS);
}

void KLinePort::device_stopped()
{
    // Partial messages in both directions are dropped, and the init state is kept.
    tx_.clear();
    rx_.clear();
    ++gen_;
}

void KLinePort::kline_done(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us)
{
    (void)start_us;
    // The port's own address byte has finished, so the ECU's 0x55 and key bytes are due within
    // W1+W2+W3 plus margin. With 300, 20 and 20 ms that is 350 ms.
    if (init_ == Init::address && bytes.size() == 1) {
        init_ = Init::keys;
        ++gen_;
        timer(TIMER_INIT_TIMEOUT,
              end_us + (uint64_t)(setup_.w1_max + setup_.w2_max + setup_.w3_max) * US_PER_MS + BYTE_MARGIN_US);
        return;
    }
    // The port's own inverted key byte has finished, so the inverted address is due within W4max
    // plus margin.
    if (init_ == Init::inverted_address && bytes.size() == 1 && bytes[0] == (uint8_t)~kb2_) {
        ++gen_;
        timer(TIMER_INIT_TIMEOUT, end_us + (uint64_t)setup_.w4_max * US_PER_MS + BYTE_MARGIN_US);
        return;
    }
    // Other own messages are echoed to the host only with loopback on.
    if (!bytes.empty() && host_.loopback_on() && ch_.started) pieces(bytes, true, end_us);
}

// Address bytes and wake-up patterns from other nodes need nothing here.
void KLinePort::kline_address(uint8_t, uint64_t) {}
void KLinePort::kline_wake_up(uint64_t) {}

void KLinePort::kline_message(const std::vector<uint8_t>& bytes, uint64_t start_us, uint64_t end_us)
{
    (void)start_us;
    if (init_ == Init::keys) {
        // Anything but exactly 0x55 and two key bytes aborts the init.
        if (bytes.size() == KEY_ANSWER_SIZE && bytes[0] == KLINE_SYNC) {
            kb1_ = bytes[1];
            kb2_ = bytes[2];
            init_ = Init::inverted_address;
            ++gen_;
            timer(TIMER_SEND_INVERTED, end_us + (uint64_t)setup_.w4_min * US_PER_MS);
        } else {
            init_ = Init::none;
        }
        return;
    }
    if (init_ == Init::inverted_address) {
        ++gen_;
        init_ = Init::none;
        // Any message ends the init. Only the correct inverted address on a started channel
        // reports key bytes and address, and it is not marked as a bus frame.
        if (bytes.size() == 1 && bytes[0] == (uint8_t)~setup_.init_address && ch_.started) {
            Message m;
            m.dev_op = (uint8_t)((unsigned)JMSG_DEVICE_ISO9141 | JMSG_DEV_READ);
            m.flags_type = JMSG_FLAG_INIT_RESULT;
            m.data = {kb1_, kb2_, setup_.init_address};
            static_assert(INIT_RESULT_SIZE == 3, "key bytes and address");
            host_.to_host(std::move(m), end_us, false);
        }
        return;
    }
    if (!ch_.started) return;
    // Received bytes gather until p1_max passes without more. Each message bumps gen_ and restarts
    // the timer, so only the last timer acts.
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    rx_end_us_ = end_us;
    ++gen_;
    timer(TIMER_MESSAGE_END, end_us + (uint64_t)setup_.p1_max * US_PER_MS);
}

void KLinePort::pieces(const std::vector<uint8_t>& bytes, bool echo, uint64_t at_us)
{
    size_t pos = 0;
    for (;;) {
        // The loop stops after a chunk shorter than JMSG_DATA_SIZE, so a length that is an exact
        // multiple ends with an empty message.
        const size_t n = std::min(bytes.size() - pos, (size_t)JMSG_DATA_SIZE);
        Message m;
        m.dev_op = (uint8_t)((unsigned)JMSG_DEVICE_ISO9141 | JMSG_DEV_READ);
        // Echoes of own messages go out as transmit objects, and received bytes as data.
        m.flags_type = echo ? JMSG_OBJ_TX_MSG : JMSG_OBJ_DATA;
        m.data.assign(bytes.begin() + (ptrdiff_t)pos, bytes.begin() + (ptrdiff_t)(pos + n));
        host_.to_host(std::move(m), at_us, true);
        pos += n;
        if (n < JMSG_DATA_SIZE) return;
    }
}

void KLinePort::on_timer(uint32_t tag, uint64_t at_us)
{
    // Timers from an earlier generation are dropped.
    if ((tag & GEN_MASK) != (gen_ & GEN_MASK)) return;
    switch (tag >> KIND_SHIFT) {
    case TIMER_INIT_TIMEOUT:
        // The init gives up silently.
        init_ = Init::none;
        return;
    case TIMER_SEND_INVERTED:
        // The byte is sent only if the init is still waiting for it.
        if (init_ == Init::inverted_address) line_.send(this, {(uint8_t)~kb2_}, 0);
        return;
    case TIMER_MESSAGE_END: {
        std::vector<uint8_t> bytes;
        bytes.swap(rx_);
        // Stamped with the time of the last byte.
        if (!bytes.empty()) pieces(bytes, false, rx_end_us_);
        (void)at_us;
        return;
    }
    default:
        return;
    }
}

}  // namespace sim
