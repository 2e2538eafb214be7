// Settings files in UTF-16 as bytes, with their byte-order mark, for tests and fuzz seeds.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::test {

inline std::string Utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

}  // namespace kestrune::test
