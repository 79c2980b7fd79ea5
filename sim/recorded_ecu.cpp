// Answers from the recording, at their recorded delays.
#include "sim/recorded_ecu.h"

namespace sim {

namespace {

constexpr uint8_t SID_NEGATIVE = 0x7F;
constexpr uint8_t NRC_SERVICE = 0x11;

}  // namespace

RecordedEcu::RecordedEcu(Timeline& timeline, EcuFaults& faults, const RecordedEcuSpec& spec)
    : IsoTpNode(timeline, faults, spec.isotp), spec_(spec)
{
}

void RecordedEcu::isotp_received(const std::vector<uint8_t>& payload, bool functional, uint64_t at_us)
{
    // Every request is counted, including those a fault drops and those that get no answer.
    ++requests_;
    std::vector<const RecordedExchange*> matches;
    for (const RecordedExchange& x : spec_.exchanges)
        if (x.request == payload) matches.push_back(&x);
    uint32_t v = 0;
    // A no_answer fault drops the request after it has been counted; a late fault adds its value,
    // in milliseconds, to the start of every answer.
    if (faults_.take(EcuFaultKind::no_answer, &v)) return;
    uint64_t late = 0;
    if (faults_.take(EcuFaultKind::late, &v)) late = (uint64_t)v * US_PER_MS;
    if (matches.empty()) {
        if (spec_.silent_unknown || functional || payload.empty()) return;
        answer({SID_NEGATIVE, payload[0], NRC_SERVICE}, at_us + RECORDED_UNKNOWN_DELAY_US + late);
        return;
    }
    // `uses_` counts arrivals per payload: the nth arrival plays the nth matching exchange, and
    // once those run out it plays the last one again.
    size_t& n = uses_[payload];
    const RecordedExchange& x = *matches[n < matches.size() ? n : matches.size() - 1];
    ++n;
    // The recorded delays run to the end of the first frame; the answer
    // starts that frame's time before.
    CanFrame first;
    first.ext = spec_.isotp.ext29;
    first.len = (uint8_t)CAN_MAX_DATA;
    // Airtime of a full-length frame with the ECU's identifier width, which the recorded delays
    // include.
    const uint64_t first_us = can_frame_us(first, bit_rate);
    for (const RecordedAnswer& a : x.answers) {
        // A recorded delay shorter than that frame starts the answer right at the request's end.
        const uint64_t start = a.delay_us > first_us ? a.delay_us - first_us : 0;
        answer(a.payload, at_us + start + late);
    }
}

}  // namespace sim
