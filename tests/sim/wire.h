// Helpers of the model tests: wire bytes written as hex text, and the host
// messages the tests send, packed byte by byte.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/jmsg.h"

namespace wire {

// "00 02 F2 0D" -> bytes; blanks are ignored.
inline std::vector<uint8_t> hex(const std::string& text)
{
    // Blanks are dropped first, so digit pairs may be written with or without spaces. The loop
    // needs two digits, so an odd trailing digit is left out.
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back((uint8_t)strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

inline std::string to_hex(const std::vector<uint8_t>& bytes)
{
    // Uppercase digits with single spaces, matching the expected strings in the tests. No bytes
    // give "".
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) s.push_back(' ');
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 0xF]);
    }
    return s;
}

// Packs the header in JMSG_HEADER_SIZE bytes: id, the data length in one byte, the op, the flags
// or type, and a little-endian 32-bit time stamp. The data follows the header.
inline std::vector<uint8_t> msg(uint8_t dev_op, uint8_t flags_type, const std::vector<uint8_t>& data = {},
                                uint8_t id = 0, uint32_t timestamp_le = 0)
{
    std::vector<uint8_t> m(JMSG_HEADER_SIZE + data.size());
    m[0] = id;
    m[1] = (uint8_t)data.size();
    m[2] = dev_op;
    m[3] = flags_type;
    jmsg_put_le32(&m[4], timestamp_le);
    std::copy(data.begin(), data.end(), m.begin() + JMSG_HEADER_SIZE);
    return m;
}

// Joins messages, so several can be sent to the device in a single host_write.
inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One firmware image block as the updater sends it: address 0x2000 + offset,
// length, then the bytes (size 8 + length).
inline std::vector<uint8_t> image_block(uint32_t offset, const uint8_t* bytes, uint32_t length,
                                        uint32_t base = JMSG_IMAGE_BASE)
{
    // Address and length are written big-endian, unlike the little-endian time stamp in the header
    // that msg adds.
    std::vector<uint8_t> data(JMSG_HEADER_SIZE);
    jmsg_put_be32(&data[0], base + offset);
    jmsg_put_be32(&data[4], length);
    data.insert(data.end(), bytes, bytes + length);
    return msg(0xE3, 0x00, data);
}

inline std::vector<uint8_t> finish(uint32_t length, uint32_t address = JMSG_IMAGE_BASE)
{
    // The finish names the image's address and total length, big-endian, under op E0.
    std::vector<uint8_t> data(8);
    jmsg_put_be32(&data[0], address);
    jmsg_put_be32(&data[4], length);
    return msg(0xE0, 0x00, data);
}

// Each of these is a bare 8-byte header with no data; the third byte is the op and the fourth the
// type.
inline const std::vector<uint8_t> VERSION_REQUEST = {0x00, 0x00, 0xF2, 0x0D, 0x00, 0x00, 0x00, 0x00};
inline const std::vector<uint8_t> REVISION_REQUEST = {0x00, 0x00, 0xF2, 0x08, 0x00, 0x00, 0x00, 0x00};
inline const std::vector<uint8_t> STOP_MESSAGE = {0x00, 0x00, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x00};
inline const std::vector<uint8_t> UPDATE_MODE = {0x00, 0x00, 0xF0, 0x0C, 0x00, 0x00, 0x00, 0x00};

}  // namespace wire
