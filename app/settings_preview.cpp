// What the installer shows of a prepared settings file, read by the program's own rules.
#include "app/settings_preview.h"

#include <algorithm>
#include <string>

#include "app/raspi_data.h"
#include "app/settings_store.h"
#include "base/failure.h"
#include "base/settings_keys.h"
#include "base/utf.h"
#include "settings/ini_document.h"
#include "sshtool/login.h"
#include "sshtool/target.h"

namespace kestrune {

namespace {

using Kind = PreviewEntry::Kind;

// One target entry judged on its own, so that each bad entry is marked, not only the first;
// `used` picks what ParseTarget makes of it (its default when the entry is empty).
template <typename Used>
PreviewEntry TargetEntry(const char* name, const std::string& value,
                         std::string TargetSettings::*field, Used used) {
  // The other fields stay empty and so take their defaults, so a Failure here is put down to this
  // one entry. A value that parses is shown as ParseTarget understood it, a refused one as it was
  // written.
  TargetSettings alone;
  alone.*field = value;
  try {
    const TunnelTarget target = ParseTarget(alone);
    return {value.empty() ? Kind::kDefault : Kind::kSet, name, used(target)};
  } catch (const Failure&) {
    return {Kind::kInvalid, name, value};
  }
}

bool HoldsControl(std::string_view text) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter such as 0xC3 would be
  // negative there and count as control characters.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// Control characters, zero-width characters, line separators and the marks that switch writing
// direction: they could break a line of the preview or make a value look different from what it
// is.
bool Hidden(char16_t unit) {
  return unit < 32 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C || unit == 0x180E ||
         unit == 0xFEFF || (unit >= 0x200B && unit <= 0x200F) ||
         (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2060 && unit <= 0x206F) ||
         (unit >= 0xFFF9 && unit <= 0xFFFB);
}

bool HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

void AppendLine(std::u16string& text, std::u16string_view line) {
  text += line;
  text += u"\r\n";
}

// Low byte first, whatever the machine's own order: 'k' (0x006B) becomes 6B 00, after the mark FF
// FE.
std::string Utf16LeWithMark(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + 2 * text.size());
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

}  // namespace

std::u16string ShownText(std::u16string_view text) {
  std::u16string shown;
  shown.reserve(text.size());
  for (char16_t unit : text) {
    if (!Hidden(unit)) shown += unit;
  }
  return shown;
}

SettingsPreview PreviewSettings(std::string_view fileBytes) {
  TRaspiData data;
  TargetSettings target;
  LoginSettings login;
  ReadEntries(IniDocument::Parse(fileBytes), data, target, login);

  SettingsPreview preview;
  auto& entries = preview.entries;
  // Emptiness is asked first, so an empty address is listed as a default even when ParseSshAddress
  // refuses it.
  const auto plain = [&](const char* name, const std::string& value, bool valid) {
    entries.push_back({value.empty() ? Kind::kDefault
                       : valid       ? Kind::kSet
                                     : Kind::kInvalid,
                       name, value});
  };
  // The address goes to the field as written; Connect then takes it only if it parses.
  bool address_valid = true;
  try {
    ParseSshAddress(data.Host_IP);
  } catch (const Failure&) {
    address_valid = false;
  }
  plain(kKeyIp, data.Host_IP, address_valid);
  plain(kKeyUsername, data.Username, true);
  entries.push_back(TargetEntry(kKeyNasIp, target.nasip, &TargetSettings::nasip,
                                [](const TunnelTarget& t) { return t.nas_host; }));
  entries.push_back(TargetEntry(kKeyNasPort, target.nasport, &TargetSettings::nasport,
                                [](const TunnelTarget& t) { return std::to_string(t.nas_port); }));
  entries.push_back(TargetEntry(kKeyNasScheme, target.nasscheme, &TargetSettings::nasscheme,
                                [](const TunnelTarget& t) { return t.scheme; }));
  entries.push_back(
      TargetEntry(kKeyLocalPort, target.localport, &TargetSettings::localport,
                  [](const TunnelTarget& t) { return std::to_string(t.local_port); }));
  plain(kKeyKeyFile, login.keyfile, true);

  // One entry for each pin, but a single bad pin makes ParseHostKeys throw before any is added:
  // the list then gets one invalid entry with the whole text.
  try {
    const std::vector<std::string> pins = ParseHostKeys(login.hostkey);
    for (const std::string& pin : pins) entries.push_back({Kind::kSet, kKeyHostKey, pin});
    if (pins.empty()) entries.push_back({Kind::kDefault, kKeyHostKey, ""});
  } catch (const Failure&) {
    entries.push_back({Kind::kInvalid, kKeyHostKey, login.hostkey});
  }

  if (!login.keyfile.empty()) {
    // The order decides which state is told: a name that is both too long and holds a control
    // character counts as kControl. Only a usable name is passed on.
    if (HoldsControl(login.keyfile)) {
      preview.keyfile = {PreviewKeyFile::State::kControl, ""};
    } else if (Utf16Length(login.keyfile) > kPreviewKeyFileMax) {
      preview.keyfile = {PreviewKeyFile::State::kTooLong, ""};
    } else {
      preview.keyfile = {PreviewKeyFile::State::kUsable, login.keyfile};
    }
  }
  return preview;
}

std::string PreviewFileBytes(const SettingsPreview& preview) {
  std::u16string text;
  for (const PreviewEntry& entry : preview.entries) {
    std::u16string value = ShownText(Utf8ToUtf16(entry.value));
    bool cut = false;
    // Measured after the hidden characters are gone, so they use up none of the limit.
    if (value.size() > kPreviewValueMax) {
      // A cut must not split a surrogate pair. With a limit of 10 and a pair at indexes 9 and 10,
      // unit 9 is a high surrogate, so 9 units are kept.
      const std::size_t keep =
          kPreviewValueMax - (HighSurrogate(value[kPreviewValueMax - 1]) ? 1 : 0);
      value.resize(keep);
      cut = true;
    }
    const char16_t kind = entry.kind == Kind::kSet       ? u's'
                          : entry.kind == Kind::kDefault ? u'd'
                                                         : u'i';
    // The braces make a string of two characters: the kind, then '+' for a cut value or '-' for a
    // whole one. A valid, uncut entry reads "s-name=value".
    AppendLine(text,
               std::u16string{kind, cut ? u'+' : u'-'} + Utf8ToUtf16(entry.name) + u"=" + value);
  }
  switch (preview.keyfile.state) {
    case PreviewKeyFile::State::kNone:
      break;
    case PreviewKeyFile::State::kUsable:
      // Written whole and without ShownText, since a name with characters dropped could mean
      // another file. PreviewSettings has already ruled out line breaks and excess length.
      AppendLine(text, u"k-" + Utf8ToUtf16(preview.keyfile.name));
      break;
    case PreviewKeyFile::State::kTooLong:
      AppendLine(text, u"kL");
      break;
    case PreviewKeyFile::State::kControl:
      AppendLine(text, u"kC");
      break;
  }
  return Utf16LeWithMark(text);
}

std::string PreviewFailureBytes(std::string_view reason) {
  std::u16string text;
  // ShownText drops CR and LF, so a reason of several lines still makes one line.
  AppendLine(text, u"e-" + ShownText(Utf8ToUtf16(reason)));
  return Utf16LeWithMark(text);
}

}  // namespace kestrune
