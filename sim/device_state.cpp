// Filter matching of the interface.
#include "sim/device_state.h"

namespace sim {

namespace {
constexpr size_t ID_BYTES_11 = 2;
constexpr size_t ID_BYTES_29 = 4;
}  // namespace

size_t frame_bytes(const CanFrame& frame, uint8_t* out)
{
    uint8_t id[ID_BYTES_29];
    jmsg_put_be32(id, frame.id);
    size_t n = 0;
    // For an 11-bit frame the copy starts at index 2, so only the low two bytes of the big-endian
    // identifier go out (0x7E8 gives 07 E8); a 29-bit one gives all four.
    for (size_t i = frame.ext ? 0 : ID_BYTES_29 - ID_BYTES_11; i < ID_BYTES_29; ++i) out[n++] = id[i];
    // The data is capped at CAN_MAX_DATA even when len claims more.
    for (uint8_t i = 0; i < frame.len && i < CAN_MAX_DATA; ++i) out[n++] = frame.data[i];
    return n;
}

bool filter_matches(const FilterSlot& slot, const uint8_t* bytes, size_t n, bool ext29)
{
    const std::vector<uint8_t>& mask = slot.mask.data;
    const std::vector<uint8_t>& pattern = slot.pattern.data;
    // A filter with no mask, or a pattern of another length, never matches.
    if (mask.empty() || pattern.size() != mask.size()) return false;
    if (((slot.mask.flags() & JMSG_FLAG_29BIT) != 0) != ext29) return false;
    if (mask.size() > n) return false;
    for (size_t i = 0; i < mask.size(); ++i)
        if ((bytes[i] & mask[i]) != pattern[i]) return false;
    return true;
}

}  // namespace sim
