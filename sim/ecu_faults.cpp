// Countdown of the ECU faults.
#include "sim/ecu_faults.h"

#include <stddef.h>

#include <algorithm>

namespace sim {

void EcuFaults::inject(const EcuFault& fault)
{
    // A countdown of 0 is taken as 1, so it hits the next occurrence.
    faults_.push_back(Active{fault, std::max(fault.countdown, 1u)});
}

bool EcuFaults::take(EcuFaultKind kind, uint32_t* value)
{
    bool hit = false;
    // One occurrence counts down every fault of this kind. All that reach their turn fire
    // together, but only the first one's value is reported.
    for (size_t i = 0; i < faults_.size();) {
        Active& f = faults_[i];
        if (f.fault.kind != kind) {
            ++i;
            continue;
        }
        // With countdown 3, the first two calls only step it down to 1, and the third hits.
        if (f.remaining > 1) {
            --f.remaining;
            ++i;
            continue;
        }
        if (!hit) {
            hit = true;
            *value = f.fault.value;
        }
        // A persistent fault stays with remaining 0, which never passes the check above, so it
        // hits every later occurrence. A one-shot fault is erased without advancing i, since the
        // next fault shifts into its place.
        if (f.fault.persistent) {
            f.remaining = 0;
            ++i;
        } else {
            faults_.erase(faults_.begin() + (ptrdiff_t)i);
        }
    }
    return hit;
}

const char* ecu_fault_name(EcuFaultKind kind)
{
    switch (kind) {
    case EcuFaultKind::no_answer: return "no-answer";
    case EcuFaultKind::late: return "late";
    case EcuFaultKind::no_fc: return "no-fc";
    case EcuFaultKind::fc_wait: return "fc-wait";
    case EcuFaultKind::drop_cf: return "drop-cf";
    case EcuFaultKind::bad_sn: return "bad-sn";
    case EcuFaultKind::repeat_cf: return "repeat-cf";
    }
    return "?";
}

}  // namespace sim
