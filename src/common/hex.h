#pragma once
// Hexadecimal digit pairs as the settings files and event texts hold them.
#include <cstdint>
#include <string>

namespace common {

// The byte of two hexadecimal digits, the first the high half; upper and
// lower case count alike. A character that is no digit takes the value of
// the digit read before it in the pair (0 when it is the first), so damaged
// text still gives a byte instead of an error.
std::uint8_t hextochars(char first, char second);

// True when c is 0-9, a-f or A-F.
bool isHexDigit(char c);
// The value of a hexadecimal digit (either case); -1 for any other character.
int hexDigitValue(char c);

// n in upper-case hexadecimal, left-padded with "0" to at least two digits.
// A negative n shows its 32-bit two's complement.
std::string hex(int n);

} // namespace common
