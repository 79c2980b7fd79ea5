// CAN bus arbitration and timing; the K-line's one transmission at a time.
#include "sim/bus.h"

#include <stdio.h>

namespace sim {

namespace {

// Timer tags: the bus uses two to tell the zero-delay arbitration event from the end of the frame
// on the wire, while the K-line has only one kind of event and ignores its tag.
enum : uint32_t { BUS_ARBITRATE = 1, BUS_FRAME_END = 2 };
enum : uint32_t { LINE_END = 1 };
constexpr uint64_t US_PER_S = 1000000;
// Room made at once for the nodes of a line: the built-in vehicle's ECUs, the
// interface's port and background senders.
constexpr size_t NODES_EXPECTED = 8;

// Two uppercase hex digits per byte with no separator; an empty vector gives an empty string, so a
// wake-up traces as "WAKEUP#".
std::string hex_bytes(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

}  // namespace

// The difference is compared with 15 per mille of the faster rate in 64-bit integers: 33333 and
// 33300 differ by 33, 33000 <= 499995, so they match; 125000 and 250000 give 125000000 > 3750000,
// so they do not.
bool can_rates_match(uint32_t a, uint32_t b)
{
    const uint64_t hi = a > b ? a : b;
    const uint64_t lo = a > b ? b : a;
    return (hi - lo) * 1000 <= hi * CAN_RATE_TOLERANCE_PER_MILLE;
}

CanBus::CanBus(Timeline& timeline, std::string name) : timeline_(timeline), name_(std::move(name))
{
    nodes_.reserve(NODES_EXPECTED);
}

void CanBus::attach(CanNode* node) { nodes_.push_back(node); }

bool CanBus::submit(CanNode* node, const CanFrame& frame)
{
    if (node->pending_) return false;
    node->pending_ = true;
    node->frame_ = frame;
    // Arbitration happens once the current instant's submissions are in.
    if (!busy_ && !arbitration_due_) {
        arbitration_due_ = true;
        timeline_.schedule(timeline_.now_us(), this, BUS_ARBITRATE);
    }
    return true;
}

void CanBus::arbitrate(uint64_t at_us)
{
    CanNode* winner = nullptr;
    uint64_t best = 0;
    for (CanNode* n : nodes_) {
        if (!n->pending_) continue;
        uint64_t key = can_arbitration_key(n->frame_);
        // Strict less-than keeps the earlier-attached node on equal keys; with no pending node the
        // bus stays idle.
        if (winner == nullptr || key < best) {
            winner = n;
            best = key;
        }
    }
    if (winner == nullptr) return;
    busy_ = true;
    sender_ = winner;
    timeline_.schedule(at_us + can_frame_us(winner->frame_, winner->bit_rate), this, BUS_FRAME_END);
}

void CanBus::on_timer(uint32_t tag, uint64_t at_us)
{
    if (tag == BUS_ARBITRATE) {
        arbitration_due_ = false;
        if (!busy_) arbitrate(at_us);
        return;
    }
    // Everything else is BUS_FRAME_END. The state is cleared before the callbacks so that the
    // sender's pending_ is false and a node can submit its next frame from inside frame_sent or
    // frame_received.
    CanNode* sender = sender_;
    const CanFrame frame = sender->frame_;
    busy_ = false;
    sender_ = nullptr;
    sender->pending_ = false;
    ++frames_;
    if (trace_) trace_(name_, candump_text(frame), at_us);
    // Frames submitted by the nodes' answers arbitrate right after this one.
    arbitration_due_ = true;
    sender->frame_sent(frame, at_us);
    for (CanNode* n : nodes_)
        if (n != sender && can_rates_match(n->bit_rate, sender->bit_rate)) n->frame_received(frame, at_us);
    arbitration_due_ = false;
    arbitrate(at_us);
}

KLine::KLine(Timeline& timeline) : timeline_(timeline) { nodes_.reserve(NODES_EXPECTED); }

void KLine::attach(KLineNode* node) { nodes_.push_back(node); }

uint64_t KLine::byte_us(uint32_t baud) const
{
    if (baud == 0) baud = 1;
    // Rounded up: 10400 baud gives 10000000 / 10400 = 961.5, so 962 us per byte.
    return (KLINE_BITS_PER_BYTE * US_PER_S + baud - 1) / baud;
}

void KLine::send(KLineNode* from, const std::vector<uint8_t>& bytes, uint32_t gap_us)
{
    if (bytes.empty()) return;
    // Every byte plus a gap between neighbours: 3 bytes at 10400 baud with a 5000 us gap give
    // 3*962 + 2*5000 = 12886 us.
    uint64_t d = bytes.size() * byte_us(from->baud) + (bytes.size() - 1) * (uint64_t)gap_us;
    queue_.push_back(Transmission{from, Kind::message, bytes, d});
    if (!busy_) start_next(timeline_.now_us());
}

void KLine::send_address(KLineNode* from, uint8_t address)
{
    // 10 bits at 5 baud last 2000000 us.
    queue_.push_back(Transmission{from, Kind::address, {address}, KLINE_BITS_PER_BYTE * US_PER_S / FIVE_BAUD});
    if (!busy_) start_next(timeline_.now_us());
}

void KLine::send_wake_up(KLineNode* from, uint32_t low_us, uint32_t total_us)
{
    (void)low_us;   // the pattern is one event to the ECUs: low, then high until total
    queue_.push_back(Transmission{from, Kind::wake_up, {}, total_us});
    if (!busy_) start_next(timeline_.now_us());
}

void KLine::start_next(uint64_t at_us)
{
    if (queue_.empty()) return;
    busy_ = true;
    started_us_ = at_us;
    timeline_.schedule(at_us + queue_.front().duration_us, this, LINE_END);
}

void KLine::on_timer(uint32_t tag, uint64_t at_us)
{
    (void)tag;
    // Taken off the queue and busy_ cleared before the callbacks, so a send made from a callback
    // starts at once; the check at the end then avoids starting a second transmission.
    Transmission t = std::move(queue_.front());
    queue_.pop_front();
    busy_ = false;
    if (trace_) {
        const char* who = t.kind == Kind::address ? "5BAUD" : t.kind == Kind::wake_up ? "WAKEUP" : "DATA";
        trace_("kline", std::string(who) + "#" + hex_bytes(t.bytes), at_us);
    }
    t.from->kline_done(t.bytes, started_us_, at_us);
    for (KLineNode* n : nodes_) {
        if (n == t.from) continue;
        switch (t.kind) {
        case Kind::message:
            // Only nodes at the sender's baud hear a message; address and wake-up events reach
            // every other node whatever its baud.
            if (n->baud == t.from->baud) n->kline_message(t.bytes, started_us_, at_us);
            break;
        case Kind::address: n->kline_address(t.bytes[0], at_us); break;
        case Kind::wake_up: n->kline_wake_up(at_us); break;
        }
    }
    if (!busy_) start_next(at_us);
}

}  // namespace sim
