/*
 * Converts between hexadecimal text and bytes or numbers for the commands. ParseHexBytes reads
 * aligned digit pairs from the words, and ParseHexNumber reads one bounded value with an optional
 * 0x prefix; both rely on DigitValue, which accepts either case. HexSpaced and HexPacked print
 * every byte as two upper-case digits.
 */
#include "cli/hex.h"

#include <ctype.h>
#include <stdio.h>

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = (char)toupper((unsigned char)c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseHexBytes(const std::vector<std::string>& words, std::vector<uint8_t>* bytes,
                   std::string* error)
{
    bytes->clear();
    for (const std::string& word : words) {
        size_t i = 0;
        while (i < word.size()) {
            // A blank is skipped anywhere, but a dot only when it is neither the word's first nor
            // its last character: "22.F1" passes, while "22." fails when the dot reaches
            // DigitValue as a high digit.
            if (word[i] == ' ' || (word[i] == '.' && i > 0 && i + 1 < word.size())) {
                ++i;
                continue;
            }
            int high = DigitValue(word[i]);
            // Pairs must stay whole, so an odd digit count such as "F19" or a split pair such as
            // "2 2" fails here with a low value of -1.
            int low = i + 1 < word.size() ? DigitValue(word[i + 1]) : -1;
            if (high < 0 || low < 0) {
                *error = "'" + word + "' is not hexadecimal bytes";
                return false;
            }
            bytes->push_back((uint8_t)(high << 4 | low));
            i += 2;
        }
    }
    if (bytes->empty()) {
        *error = "no bytes given";
        return false;
    }
    return true;
}

bool ParseHexNumber(const std::string& text, size_t max_digits, uint32_t max_value, uint32_t* value)
{
    std::string digits = text;
    // The prefix is stripped only when something follows it, so "0x" alone stays as it is and
    // fails on the 'x'.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty() || digits.size() > max_digits) return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d = DigitValue(c);
        if (d < 0) return false;
        // With max_digits at 16 or fewer, the 64-bit accumulator cannot overflow before the
        // max_value check: "33" with limits 2 and 0xFF yields 51.
        v = v << 4 | (uint64_t)d;
    }
    if (v > max_value) return false;
    *value = (uint32_t)v;
    return true;
}

std::string HexSpaced(const uint8_t* bytes, size_t count)
{
    std::string text;
    char byte[4];
    for (size_t i = 0; i < count; ++i) {
        // Four bytes hold " XX" and its terminator.
        snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
        text += byte;
    }
    return text;
}

std::string HexPacked(const uint8_t* bytes, size_t count)
{
    std::string text;
    char byte[3];
    for (size_t i = 0; i < count; ++i) {
        snprintf(byte, sizeof byte, "%02X", bytes[i]);
        text += byte;
    }
    return text;
}
