// Hexadecimal text of bytes and identifiers, as the commands take and print
// them: "22 F1 90" or "22F190" in, "62 F1 90" out.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Bytes from words of hex digit pairs ("22", "F190", "22.F1", "22 F1");
// dots and blanks are allowed between pairs. False with `error` set on anything else.
bool ParseHexBytes(const std::vector<std::string>& words, std::vector<uint8_t>* bytes,
                   std::string* error);

// A hexadecimal number of 1 to `max_digits` digits, at most `max_value`.
bool ParseHexNumber(const std::string& text, size_t max_digits, uint32_t max_value, uint32_t* value);

// "62 F1 90": upper case, one blank between bytes.
std::string HexSpaced(const uint8_t* bytes, size_t count);
// "62F190": upper case, no blanks.
std::string HexPacked(const uint8_t* bytes, size_t count);
