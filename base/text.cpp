// Text helpers shared by every layer: trimming, ASCII case and showing text from elsewhere.
#include "base/text.h"

#include <algorithm>
#include <cstdint>

#include "base/utf.h"

namespace kestrune {

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLowerChar(c);
  return lower;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLowerChar(x) == AsciiLowerChar(y); });
}

namespace {

bool Hidden(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string ShownText(std::string_view text, std::size_t max_characters) {
  if (max_characters == 0) return {};
  // Through UTF-16, so that the one codec decides what a character is.
  const std::u16string units = Utf8ToUtf16(text);
  std::u16string kept;
  std::size_t characters = 0;
  std::size_t mark_at = 0;  // where the mark goes if the text is cut: before the last that fits
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
                      units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (!pair && Hidden(units[i])) continue;
    if (characters == max_characters) {
      kept.resize(mark_at);
      kept += u'\u2026';
      break;
    }
    if (characters + 1 == max_characters) mark_at = kept.size();
    kept += units[i];
    if (pair) kept += units[++i];
    ++characters;
  }
  return Utf16ToUtf8(kept);
}

}  // namespace kestrune
