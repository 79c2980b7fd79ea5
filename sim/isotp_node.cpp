// The bus side of an ECU: its frame queue and its timed answers.
#include "sim/isotp_node.h"

namespace sim {

namespace {

constexpr uint32_t RETRY_US = 1000;   // the ISO-TP endpoint is still busy

}  // namespace

IsoTpNode::IsoTpNode(Timeline& timeline, EcuFaults& faults, const IsoTpConfig& config)
    : timeline_(timeline), faults_(faults), isotp_(timeline, *this, faults, config)
{
}

void IsoTpNode::frame_received(const CanFrame& frame, uint64_t end_us)
{
    bool functional = false;
    if (isotp_.accepts(frame, &functional)) isotp_.frame_in(frame, functional, end_us);
}

void IsoTpNode::frame_sent(const CanFrame& frame, uint64_t end_us)
{
    if (!out_.empty()) out_.pop_front();
    isotp_.frame_sent(frame, end_us);
    pump();
}

void IsoTpNode::isotp_frame_out(const CanFrame& frame)
{
    out_.push_back(frame);
    pump();
}

void IsoTpNode::pump()
{
    if (bus_ != nullptr && !out_.empty()) bus_->submit(this, out_.front());
}

void IsoTpNode::answer(const std::vector<uint8_t>& bytes, uint64_t at_us)
{
    uint32_t tag = next_tag_++;
    scheduled_[tag] = bytes;
    timeline_.schedule(at_us, this, tag);
}

void IsoTpNode::on_timer(uint32_t tag, uint64_t at_us)
{
    auto it = scheduled_.find(tag);
    if (it == scheduled_.end()) return;
    std::vector<uint8_t> a = std::move(it->second);
    scheduled_.erase(it);
    if (isotp_.sending()) {
        // One answer at a time: try again shortly.
        answer(a, at_us + RETRY_US);
        return;
    }
    isotp_.send(a, at_us);
}

}  // namespace sim
