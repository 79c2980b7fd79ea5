// An ECU's node on a CAN bus around its ISO 15765 endpoint: the frames the
// endpoint makes wait in a queue and reach the bus one at a time, received
// frames addressed to the endpoint go to it, and answers are started at
// their time (one at a time: an answer due while another is still being
// sent tries again a millisecond later). What a request is answered with is
// the derived ECU's business (isotp_received).
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "sim/bus.h"
#include "sim/ecu_faults.h"
#include "sim/fifo.h"
#include "sim/isotp.h"
#include "sim/timeline.h"

namespace sim {

class IsoTpNode : public CanNode, public TimedNode, public IsoTp::Sink {
public:
    IsoTpNode(Timeline& timeline, EcuFaults& faults, const IsoTpConfig& config);
    void connect(CanBus* bus) { bus_ = bus; }
    const IsoTp& isotp() const { return isotp_; }

    void frame_received(const CanFrame& frame, uint64_t end_us) override;
    void frame_sent(const CanFrame& frame, uint64_t end_us) override;
    void on_timer(uint32_t tag, uint64_t at_us) override;
    void isotp_frame_out(const CanFrame& frame) override;

protected:
    // Starts sending `bytes` at `at_us`.
    void answer(const std::vector<uint8_t>& bytes, uint64_t at_us);

    Timeline& timeline_;
    EcuFaults& faults_;

private:
    void pump();

    IsoTp isotp_;
    CanBus* bus_ = nullptr;
    Fifo<CanFrame> out_;
    std::map<uint32_t, std::vector<uint8_t>> scheduled_;   // answers waiting for their time
    uint32_t next_tag_ = 0;
};

}  // namespace sim
