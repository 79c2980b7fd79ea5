// CRC-32 (IEEE), table-driven; the table is built once on first use.
#include "sim/crc32.h"

#include <array>

namespace sim {

namespace {

constexpr uint32_t CRC32_POLY_REFLECTED = 0xEDB88320u;
constexpr uint32_t CRC32_XOR = 0xFFFFFFFFu;

// Each entry is the remainder of its byte after eight reflected shifts, so crc32_ieee handles a
// whole byte with one lookup.
std::array<uint32_t, 256> make_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < table.size(); ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ CRC32_POLY_REFLECTED : c >> 1;
        table[n] = c;
    }
    return table;
}

}  // namespace

uint32_t crc32_ieee(const uint8_t* bytes, size_t count, uint32_t crc)
{
    // The table is built on the first call; a function-local static is initialised only once, even
    // across threads.
    static const std::array<uint32_t, 256> table = make_table();
    // The value is XORed with all ones going in and coming out. Passing an earlier result undoes
    // its final XOR, so a chain of calls continues one checksum.
    uint32_t c = crc ^ CRC32_XOR;
    for (size_t i = 0; i < count; ++i)
        c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ CRC32_XOR;
}

}  // namespace sim
