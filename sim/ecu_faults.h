// Faults of the vehicle's ECUs, counted per kind: the `countdown`th
// occurrence of its kind (1 = the next) is hit, and every later one too when
// `persistent`. What counts as an occurrence:
//   no_answer  a request the ECU would answer: it stays silent
//   late       an answer: it leaves `value` ms later than usual
//   no_fc      a first frame the ECU receives: it sends no flow control
//   fc_wait    a first frame the ECU receives: `value` wait frames (default
//              1) before the clear-to-send
//   drop_cf    a segmented answer: its `value`th consecutive frame (default
//              1) is not sent, the sequence numbers go on as if it had been
//   bad_sn     a segmented answer: its `value`th consecutive frame carries
//              the sequence number after the right one
//   repeat_cf  a segmented answer: its `value`th consecutive frame is on the
//              bus twice (a double reception)
#pragma once

#include <stdint.h>

#include <vector>

namespace sim {

enum class EcuFaultKind : uint8_t { no_answer, late, no_fc, fc_wait, drop_cf, bad_sn, repeat_cf };

struct EcuFault {
    EcuFaultKind kind = EcuFaultKind::no_answer;
    unsigned countdown = 1;
    bool persistent = false;
    uint32_t value = 0;
};

inline constexpr uint32_t WAIT_FRAMES_DEFAULT = 1;
inline constexpr uint32_t FAULTY_CF_DEFAULT = 1;

class EcuFaults {
public:
    void inject(const EcuFault& fault);
    void clear() { faults_.clear(); }
    // One occurrence of `kind`: true when a fault hits it, with its value.
    bool take(EcuFaultKind kind, uint32_t* value);

private:
    struct Active {
        EcuFault fault;
        unsigned remaining;
    };
    std::vector<Active> faults_;
};

const char* ecu_fault_name(EcuFaultKind kind);

}  // namespace sim
