// Reads, changes and writes back the settings file, keeping what the program does not change.
#include "settings/ini_document.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "base/utf.h"

namespace kestrune {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kLineEnd = "\r\n";

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// An odd final byte is half a code unit and stands for no character, so it is dropped and the
// next save writes well-formed UTF-16. Turning it into U+FFFD instead would glue a replacement
// character onto the last line, typically a value such as the IP address. Unpaired surrogates
// survive the round trip (see base/utf.h); line handling cannot make two of them meet and pair
// up, since lines stay separated by CR LF and an entry's name and value by "=".
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t u = 0; u < units.size(); ++u) {
    const auto first = static_cast<unsigned char>(bytes[2 * u]);
    const auto second = static_cast<unsigned char>(bytes[2 * u + 1]);
    units[u] = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
  }
  return Utf16ToUtf8(units);
}

// Text that came from a UTF-16 file converts back exactly. Bytes that UTF-16 cannot carry can
// only come from a value the program wrote; each becomes U+FFFD.
std::string EncodeUtf16(std::string_view text, bool bigEndian) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

}  // namespace

IniDocument::IniDocument() = default;

IniDocument IniDocument::Parse(std::string_view fileBytes) {
  IniDocument document;
  std::string decoded;
  std::string_view text;
  if (fileBytes.starts_with(kUtf16LeBom)) {
    document.encoding_ = Encoding::kUtf16Le;
    decoded = DecodeUtf16(fileBytes.substr(kUtf16LeBom.size()), false);
    text = decoded;
  } else if (fileBytes.starts_with(kUtf16BeBom)) {
    document.encoding_ = Encoding::kUtf16Be;
    decoded = DecodeUtf16(fileBytes.substr(kUtf16BeBom.size()), true);
    text = decoded;
  } else if (fileBytes.starts_with(kUtf8Bom)) {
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
  if (text.starts_with(kUtf16LeBom) || text.starts_with(kUtf16BeBom) ||
      text.starts_with(kUtf8Bom)) {
    return std::string(kUtf8Bom) + text;
  }
  return text;
}

}  // namespace kestrune
