// Text helpers shared by every layer: trimming, line splitting and showing text from elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// Removes leading and trailing characters with codes 0 to 32, and nothing else.
std::string Trim(std::string_view text);

// Calls visit(line) for each line of `text`, without its end: CR, LF and CR LF each end a line,
// and the last line needs none.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// `text` in double quotes, as messages name a file or a value.
std::string Quoted(std::string_view text);

// The letter in lower case for A to Z, every other byte as it is.
constexpr char AsciiLowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with the ASCII letters A to Z in lower case, and every other byte as it is.
std::string AsciiLower(std::string_view text);

// True when the two are equal once the ASCII letters are in lower case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The most characters of text from another host that a message shows: a name, an address.
inline constexpr std::size_t SHOWN_TEXT_MAX = 200;

// Text from another host as a message may show it: without control characters (C0, DEL, C1)
// and without the bidirectional overrides and isolates, which could make it read as something
// else; at most `max_characters` characters, the last of them "\u2026" when it was cut. A cut
// never splits a character; a byte that is no UTF-8 becomes U+FFFD.
std::string ShownText(std::string_view text, std::size_t max_characters = SHOWN_TEXT_MAX);

// ASCII character classes, whatever the C library's locale says.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiDigit(c) || IsAsciiAlpha(c); }
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for the characters Trim removes.
constexpr bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace kestrune
