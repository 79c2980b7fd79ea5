// An ECU made from a recording: the diagnostic exchanges heard between one
// pair of identifiers (sim/recording.h finds them), played back. A request
// equal to a recorded one gets the answers recorded after it, each as long
// after the request's end as it came then (so a "response pending" 7F xx 78
// comes first and the final answer after its recorded delay); a request
// recorded several times gets its recorded answers in turn, the last ones
// again once they are used up; a request recorded without an answer gets
// none. A request never recorded gets 7F <service> 11 after the built-in
// ECUs' 2 ms, or nothing with `silent_unknown` (and nothing when it came
// functionally). Segmentation, flow control and faults as any ECU's
// (sim/isotp_node.h), with the block size, STmin and padding the recorded
// ECU showed.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim/isotp_node.h"

namespace sim {

struct RecordedAnswer {
    uint64_t delay_us = 0;          // from the end of the request to the end of the answer's first frame
    std::vector<uint8_t> payload;
};

struct RecordedExchange {
    std::vector<uint8_t> request;
    std::vector<RecordedAnswer> answers;   // empty: the request went unanswered
};

struct RecordedEcuSpec {
    std::string name;
    std::string bus = "hs";
    IsoTpConfig isotp;
    std::vector<RecordedExchange> exchanges;   // in recorded order
    bool silent_unknown = false;
};

inline constexpr uint32_t RECORDED_UNKNOWN_DELAY_US = 2000;

class RecordedEcu : public IsoTpNode {
public:
    // `spec` is kept by reference and must outlive the ECU.
    RecordedEcu(Timeline& timeline, EcuFaults& faults, const RecordedEcuSpec& spec);
    const RecordedEcuSpec& spec() const { return spec_; }
    void isotp_received(const std::vector<uint8_t>& payload, bool functional, uint64_t at_us) override;
    uint64_t requests() const { return requests_; }

private:
    const RecordedEcuSpec& spec_;
    std::map<std::vector<uint8_t>, size_t> uses_;   // how often each request came
    uint64_t requests_ = 0;
};

}  // namespace sim
