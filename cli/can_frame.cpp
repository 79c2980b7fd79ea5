#include "cli/can_frame.h"

#include <stdio.h>

#include <vector>

#include "cli/hex.h"

namespace {

constexpr size_t kDigits11 = 3;
constexpr size_t kDigits29 = 8;
constexpr uint64_t kUsPerSecond = 1000000;

}  // namespace

bool ParseCanId(const std::string& text, bool force29, uint32_t* id, bool* ext29)
{
    *ext29 = force29 || text.size() > kDigits11;
    return ParseHexNumber(text, *ext29 ? kDigits29 : kDigits11,
                          *ext29 ? CAN_MAX_ID_29 : CAN_MAX_ID_11, id);
}

bool ParseCanFrame(const std::string& text, bool force29, CanFrame* frame, std::string* error)
{
    size_t hash = text.find('#');
    if (hash == std::string::npos) {
        *error = "'" + text + "' is not ID#DATA";
        return false;
    }
    CanFrame f;
    if (!ParseCanId(text.substr(0, hash), force29, &f.id, &f.ext29)) {
        *error = "'" + text.substr(0, hash) + "' is not an 11-bit (3 hex digits) or 29-bit (8) CAN identifier";
        return false;
    }
    std::string data = text.substr(hash + 1);
    if (!data.empty()) {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!ParseHexBytes({data}, &bytes, &why)) {
            *error = "'" + text + "': " + why;
            return false;
        }
        if (bytes.size() > CAN_MAX_DATA) {
            *error = "'" + text + "' has " + std::to_string(bytes.size()) + " data bytes, a CAN frame at most 8";
            return false;
        }
        f.size = (uint8_t)bytes.size();
        for (size_t i = 0; i < bytes.size(); ++i) f.data[i] = bytes[i];
    }
    *frame = f;
    return true;
}

std::string FormatCanFrame(const CanFrame& frame)
{
    char id[16];
    snprintf(id, sizeof id, frame.ext29 ? "%08X#" : "%03X#", (unsigned)frame.id);
    return id + HexPacked(frame.data, frame.size);
}

std::string CandumpLine(uint64_t time_us, const char* bus, const CanFrame& frame)
{
    char head[48];
    snprintf(head, sizeof head, "(%llu.%06llu) %s ", (unsigned long long)(time_us / kUsPerSecond),
             (unsigned long long)(time_us % kUsPerSecond), bus);
    return head + FormatCanFrame(frame);
}
