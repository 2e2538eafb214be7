// Reads, changes and writes back the settings file, keeping what the program does not change.
#include "settings/ini_document.h"

#include <algorithm>
#include <cstdint>

#include "app/text.h"

namespace kestrune {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kLineEnd = "\r\n";

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return fold(x) == fold(y); });
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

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

// Unpaired surrogates become three-byte sequences of their own value (as WTF-8 does), so that
// EncodeUtf16 gives back the very same code units. Line handling cannot make two of them meet
// and pair up: lines stay separated by CR LF and an entry's name and value by "=".
//
// An odd final byte is half a code unit and stands for no character, so it is dropped and the
// next save writes well-formed UTF-16. Turning it into U+FFFD instead would glue a replacement
// character onto the last line, typically a value such as the IP address.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  auto unitAt = [&](size_t i) -> uint32_t {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  const size_t unitCount = bytes.size() / 2;
  std::string text;
  text.reserve(bytes.size());
  for (size_t u = 0; u < unitCount; ++u) {
    const uint32_t unit = unitAt(2 * u);
    if (IsHighSurrogate(unit) && u + 1 < unitCount && IsLowSurrogate(unitAt(2 * u + 2))) {
      const uint32_t low = unitAt(2 * u + 2);
      AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++u;
    } else {
      AppendUtf8(text, unit);
    }
  }
  return text;
}

// Decodes the sequence starting at text[i] into code and length; false (length 1) when the byte
// there does not begin a well-formed sequence. Three-byte surrogate sequences count as
// well-formed because DecodeUtf16 produces them.
bool DecodeUtf8Sequence(std::string_view text, size_t i, uint32_t& code, size_t& length) {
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

// Text that came from a UTF-16 file converts back exactly. Bytes that UTF-16 cannot carry can
// only come from a value the program wrote; each becomes U+FFFD.
std::string EncodeUtf16(std::string_view text, bool bigEndian) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  auto appendUnit = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  };
  size_t i = 0;
  while (i < text.size()) {
    uint32_t code = 0;
    size_t length = 1;
    if (!DecodeUtf8Sequence(text, i, code, length)) code = 0xFFFD;
    if (code >= 0x10000) {
      appendUnit(0xD800 + ((code - 0x10000) >> 10));
      appendUnit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      appendUnit(code);
    }
    i += length;
  }
  return bytes;
}

template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

IniDocument::IniDocument() = default;

IniDocument IniDocument::Parse(std::string_view fileBytes) {
  IniDocument document;
  std::string decoded;
  std::string_view text;
  if (StartsWith(fileBytes, kUtf16LeBom)) {
    document.encoding_ = Encoding::kUtf16Le;
    decoded = DecodeUtf16(fileBytes.substr(kUtf16LeBom.size()), false);
    text = decoded;
  } else if (StartsWith(fileBytes, kUtf16BeBom)) {
    document.encoding_ = Encoding::kUtf16Be;
    decoded = DecodeUtf16(fileBytes.substr(kUtf16BeBom.size()), true);
    text = decoded;
  } else if (StartsWith(fileBytes, kUtf8Bom)) {
    document.encoding_ = Encoding::kUtf8Bom;
    text = fileBytes.substr(kUtf8Bom.size());
  } else {
    text = fileBytes;
  }

  // Lines that are neither comments nor entries (and, before the first header, entry-like lines)
  // are never read, but a save keeps them, trimmed, where they stood: the settings file may be
  // edited by hand, and dropping what the program does not understand would lose the user's text.
  ForEachLine(text, [&](std::string_view rawLine) {
    std::string line = Trim(rawLine);
    if (line.empty()) return;
    std::vector<Line>& lines =
        document.sections_.empty() ? document.preamble_ : document.sections_.back().lines;
    if (line.front() == ';') {
      lines.push_back({Line::Kind::kComment, std::move(line), {}, {}});
    } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      document.sections_.push_back({line.substr(1, line.size() - 2), {}});
    } else if (const size_t equals = line.find('=');
               equals != std::string::npos && !document.sections_.empty()) {
      const std::string_view view = line;
      lines.push_back(
          {Line::Kind::kEntry, {}, Trim(view.substr(0, equals)), Trim(view.substr(equals + 1))});
    } else {
      lines.push_back({Line::Kind::kOther, std::move(line), {}, {}});
    }
  });
  return document;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  for (Section& section : sections_) {
    if (EqualsIgnoringAsciiCase(section.name, name)) return &section;
  }
  return nullptr;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  return const_cast<IniDocument*>(this)->FindSection(name);
}

std::string IniDocument::Read(std::string_view section, std::string_view key,
                              std::string_view defaultValue) const {
  if (const Section* found = FindSection(section)) {
    for (const Line& line : found->lines) {
      if (line.kind == Line::Kind::kEntry && EqualsIgnoringAsciiCase(line.name, key)) {
        return std::string(Unquote(line.value));
      }
    }
  }
  return std::string(defaultValue);
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  Section* found = FindSection(section);
  if (found == nullptr) {
    sections_.push_back({std::string(section), {}});
    found = &sections_.back();
  }
  for (Line& line : found->lines) {
    if (line.kind == Line::Kind::kEntry && EqualsIgnoringAsciiCase(line.name, key)) {
      line.value = value;
      return;
    }
  }
  found->lines.push_back({Line::Kind::kEntry, {}, std::string(key), std::string(value)});
}

std::string IniDocument::Serialize() const {
  std::string text;
  auto appendLine = [&](std::string_view line) {
    text += Trim(line);
    text += kLineEnd;
  };
  auto appendLines = [&](const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      appendLine(line.kind == Line::Kind::kEntry ? line.name + "=" + line.value : line.text);
    }
  };
  appendLines(preamble_);
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (i > 0) text += kLineEnd;
    appendLine("[" + sections_[i].name + "]");
    appendLines(sections_[i].lines);
  }

  switch (encoding_) {
    case Encoding::kUtf16Le:
      return std::string(kUtf16LeBom) + EncodeUtf16(text, false);
    case Encoding::kUtf16Be:
      return std::string(kUtf16BeBom) + EncodeUtf16(text, true);
    case Encoding::kUtf8Bom:
      return std::string(kUtf8Bom) + text;
    case Encoding::kUtf8:
      break;
  }
  // Trimming and dropping empty lines can bring bytes that look like a byte-order mark to the
  // very start of a file that had none; the next read would then take the file for UTF-16 or
  // strip them. A UTF-8 mark in front keeps those bytes part of the text.
  if (StartsWith(text, kUtf16LeBom) || StartsWith(text, kUtf16BeBom) ||
      StartsWith(text, kUtf8Bom)) {
    return std::string(kUtf8Bom) + text;
  }
  return text;
}

}  // namespace kestrune
