// The one conversion between UTF-8 and UTF-16 that every layer uses, with one rule for bad input.
#include "base/utf.h"

#include <cstdint>

namespace kestrune {

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the sequence starting at text[i] into code and length; false (length 1) when the byte
// there does not begin a well-formed sequence. Three-byte surrogate sequences count as
// well-formed because Utf16ToUtf8 produces them.
bool DecodeSequence(std::string_view text, size_t i, uint32_t& code, size_t& length) {
  auto byte = [&](size_t k) -> uint32_t { return static_cast<unsigned char>(text[k]); };
  auto continuation = [&](size_t k, uint32_t low = 0x80, uint32_t high = 0xBF) {
    return k < text.size() && byte(k) >= low && byte(k) <= high;
  };
  const uint32_t lead = byte(i);
  length = 1;
  if (lead < 0x80) {
    code = lead;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
    code = (lead & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    length = 2;
    return true;
  }
  if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1, lead == 0xE0 ? 0xA0 : 0x80) &&
      continuation(i + 2)) {
    code = (lead & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    length = 3;
    return true;
  }
  if (lead >= 0xF0 && lead <= 0xF4 &&
      continuation(i + 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
      continuation(i + 2) && continuation(i + 3)) {
    code = (lead & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 |
           (byte(i + 3) & 0x3F);
    length = 4;
    return true;
  }
  return false;
}

// Calls code(c) for each code point of `utf16`; an unpaired surrogate is one of its own.
template <typename Code>
void ForEachCode(std::u16string_view utf16, Code code) {
  for (size_t u = 0; u < utf16.size(); ++u) {
    const uint32_t unit = utf16[u];
    if (IsHighSurrogate(unit) && u + 1 < utf16.size() && IsLowSurrogate(utf16[u + 1])) {
      code(0x10000 + ((unit - 0xD800) << 10) + (utf16[u + 1] - 0xDC00));
      ++u;
    } else {
      code(unit);
    }
  }
}

template <typename Unit>
void ForEachUnit(std::string_view utf8, Unit unit) {
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t code = 0;
    size_t length = 1;
    if (!DecodeSequence(utf8, i, code, length)) code = 0xFFFD;
    if (code >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(code));
    }
    i += length;
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::size_t length = 0;
  ForEachCode(utf16, [&](uint32_t code) {
    length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  });
  std::string text;
  // Its final size at once: growing would leave partial copies in freed memory, and the text may
  // be a password.
  text.reserve(length);
  ForEachCode(utf16, [&](uint32_t code) { AppendUtf8(text, code); });
  return text;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string units;
  // Never fewer bytes than units: no reallocation leaves a partial copy behind.
  units.reserve(utf8.size());
  ForEachUnit(utf8, [&](char16_t unit) { units += unit; });
  return units;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t count = 0;
  ForEachUnit(utf8, [&](char16_t) { ++count; });
  return count;
}

}  // namespace kestrune
