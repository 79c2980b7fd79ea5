/*
 * Converts CAN frames to and from the candump text form. ParseCanFrame splits the text at the
 * first '#', passes the identifier to ParseCanId and the data to ParseHexBytes, and fills the
 * frame only when both succeed. FormatCanFrame and CandumpLine turn a frame back into that text.
 */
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
    // Four to seven digits are neither width (1234 is no identifier in
    // cansend's form) unless every identifier is 29-bit.
    size_t digits = text.size();
    // A "0x" prefix is not counted, so "0x7E0" has three digits and is an 11-bit identifier.
    if (digits > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) digits -= 2;
    *ext29 = force29 || digits > kDigits11;
    // Five digits, as in "12345", is more than three and not eight, so it fails unless force29 is
    // set.
    if (!force29 && digits > kDigits11 && digits != kDigits29) return false;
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
    // The frame is built locally and copied out only at the end, so a failed parse leaves *frame
    // as it was.
    CanFrame f;
    if (!ParseCanId(text.substr(0, hash), force29, &f.id, &f.ext29)) {
        *error = "'" + text.substr(0, hash) + "' is not an 11-bit (3 hex digits) or 29-bit (8) CAN identifier";
        return false;
    }
    std::string data = text.substr(hash + 1);
    // An empty data part, as in "7E0#", gives a frame with no data bytes.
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
    // For example, 12345678 us prints "(12.345678)", and 5 us prints "(0.000005)" because %06llu
    // keeps the fraction's leading zeros.
    snprintf(head, sizeof head, "(%llu.%06llu) %s ", (unsigned long long)(time_us / kUsPerSecond),
             (unsigned long long)(time_us % kUsPerSecond), bus);
    return head + FormatCanFrame(frame);
}
