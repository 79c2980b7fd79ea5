// SLCAN commands onto the bus, bus frames into SLCAN lines.
#include "sim/slcan_node.h"

namespace sim {

namespace {

// Reply widths: V and N answer with four hex digits, F with two.
constexpr unsigned VERSION_DIGITS = 4;
constexpr unsigned SERIAL_DIGITS = 4;
constexpr unsigned FLAGS_DIGITS = 2;
constexpr uint32_t SERIAL = 0;
constexpr uint32_t FLAG_DATA_OVERRUN = 0x08;
// The acceptance code and mask in the SJA1000 layout: a standard identifier
// in bits 21-31, an extended one in bits 3-31; a mask bit set means "any".
constexpr unsigned STANDARD_SHIFT = 21;
constexpr unsigned EXTENDED_SHIFT = 3;
// A frame's timestamp is its end time in whole milliseconds, e.g. end_us 2'345'678 gives 2345, cut
// to 32 bits.
constexpr uint32_t STAMP_US_PER_MS = 1000;

}  // namespace

SlcanNode::SlcanNode(CanBus& bus, uint32_t rate, uint32_t version) : bus_(bus), version_(version)
{
    bit_rate = rate;
    // The bus delivers frames to this node from here on, whether or not the client has opened it;
    // frame_received drops them while closed.
    bus_.attach(this);
}

void SlcanNode::input(const char* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (slcan::FeedByte(&line_, bytes[i])) handle(slcan::TakeLine(&line_));
}

std::string SlcanNode::take_output()
{
    std::string s;
    // Swapping leaves out_ empty, so put's limit counts only bytes the client has not taken yet.
    s.swap(out_);
    return s;
}

void SlcanNode::put(const char* text, size_t length)
{
    // A reply or frame line that would pass the limit is dropped whole, never cut, and F later
    // reports the overrun.
    if (out_.size() + length > SLCAN_OUT_LIMIT) {
        flags_ |= FLAG_DATA_OVERRUN;
        return;
    }
    out_.append(text, length);
}

void SlcanNode::handle(const slcan::Command& cmd)
{
    using slcan::Op;
    char text[slcan::kMaxLine];
    bool ok = true;
    switch (cmd.op) {
    case Op::SetRate:
        ok = !open_;
        if (ok) bit_rate = slcan::kRates[cmd.value];
        break;
    case Op::Open:
        ok = !open_;
        // A second Open answers the bell but still clears the flags.
        open_ = true;
        flags_ = 0;
        break;
    case Op::Close: open_ = false; break;
    case Op::Send: {
        ok = open_ && cmd.frame.dlc <= CAN_MAX_DATA;
        if (!ok) break;
        CanFrame f;
        f.id = cmd.frame.id;
        f.ext = cmd.frame.extended;
        f.len = cmd.frame.dlc;
        for (size_t i = 0; i < f.len; ++i) f.data[i] = cmd.frame.data[i];
        queue_.push_back(f);
        // Only the queue's head is on the bus; frame_sent submits the next, so three quick sends
        // make one submit here and two later.
        if (queue_.size() == 1) bus_.submit(this, queue_.front());
        if (auto_poll_) put(cmd.frame.extended ? "Z" : "z", 1);
        break;
    }
    // V, N and F return early: their reply line stands in place of the single CR or bell.
    case Op::Version: put(text, slcan::FormatReply('V', version_, VERSION_DIGITS, text, sizeof text)); return;
    case Op::Serial: put(text, slcan::FormatReply('N', SERIAL, SERIAL_DIGITS, text, sizeof text)); return;
    case Op::Flags:
        if (!open_) {
            ok = false;
            break;
        }
        put(text, slcan::FormatReply('F', flags_, FLAGS_DIGITS, text, sizeof text));
        flags_ = 0;
        return;
    case Op::AcceptCode:
    case Op::AcceptMask:
        ok = !open_;
        if (ok) (cmd.op == Op::AcceptCode ? code_ : mask_) = cmd.value;
        break;
    case Op::AutoPoll: auto_poll_ = cmd.value != 0; break;
    case Op::Timestamps: stamps_ = cmd.value != 0; break;
    case Op::Listen:
    case Op::SendRemote:
    case Op::Invalid: ok = false; break;
    }
    const char answer = ok ? slcan::kOk : slcan::kBell;
    put(&answer, 1);
}

bool SlcanNode::accepted(const CanFrame& frame) const
{
    // Only bits clear in the mask must match the code. With mask 0 and code 0x123 << 21, only
    // standard id 0x123 passes; the default all-ones mask passes every frame.
    const uint32_t care = ~mask_;
    if (frame.ext)
        return ((frame.id ^ (code_ >> EXTENDED_SHIFT)) & (care >> EXTENDED_SHIFT) & CAN_EXT_ID_MASK) == 0;
    return ((frame.id ^ (code_ >> STANDARD_SHIFT)) & (care >> STANDARD_SHIFT) & CAN_STD_ID_MASK) == 0;
}

void SlcanNode::frame_received(const CanFrame& frame, uint64_t end_us)
{
    if (!open_ || !accepted(frame)) return;
    slcan::Frame f;
    f.id = frame.id;
    f.extended = frame.ext;
    f.dlc = frame.len;
    for (size_t i = 0; i < frame.len; ++i) f.data[i] = frame.data[i];
    char text[slcan::kMaxLine];
    put(text, slcan::FormatFrame(f, stamps_, (uint32_t)(end_us / STAMP_US_PER_MS), text, sizeof text));
}

void SlcanNode::frame_sent(const CanFrame& frame, uint64_t end_us)
{
    (void)frame;
    (void)end_us;
    // The head that just finished leaves the queue before the next one is handed to the bus.
    queue_.pop_front();
    if (!queue_.empty()) bus_.submit(this, queue_.front());
}

}  // namespace sim
