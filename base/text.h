// Text helpers shared by every layer: trimming as the program defines it.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Removes leading and trailing characters with codes 0 to 32, and nothing else.
std::string Trim(std::string_view text);

// True for the characters Trim removes.
constexpr bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace kestrune
