// What the installer shows of a prepared settings file: every value Kestrune will take from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// One value Kestrune will use, read with the program's own entry table and checks.
struct PreviewEntry {
  enum class Kind {
    kSet,      // from the file, as the program takes it
    kDefault,  // the entry is missing: the program's default
    kInvalid,  // from the file, as written; the program refuses it
  };
  Kind kind = Kind::kSet;
  std::string name;  // the entry's name (base/settings_keys.h)
  std::string
      value;  // UTF-8 as read (a UTF-16 file's unpaired surrogates as Utf16ToUtf8 keeps them)
  bool operator==(const PreviewEntry&) const = default;
};

// The relative key file the installer copies along, or why it does not.
struct PreviewKeyFile {
  enum class State {
    kNone,     // no keyfile entry
    kUsable,   // name holds it, as the program reads it
    kTooLong,  // longer than kPreviewKeyFileMax UTF-16 units
    kControl,  // holds a control character, which no Windows path does
  };
  State state = State::kNone;
  std::string name;
  bool operator==(const PreviewKeyFile&) const = default;
};

// The installer keeps the key file's name in one of its strings, which hold 1024 UTF-16 units
// with the install folder in front of it.
inline constexpr std::size_t kPreviewKeyFileMax = 900;

struct SettingsPreview {
  // In a fixed order, whatever the order in the file: ip, username, nasip, nasport, nasscheme,
  // localport, keyfile, then one entry per pinned host key (one default entry when none is).
  std::vector<PreviewEntry> entries;
  PreviewKeyFile keyfile;
};

// Reads the file's bytes as the program does: the first [raspi] section, the first matching
// entry in it, the target's checks and the pins' split.
SettingsPreview PreviewSettings(std::string_view fileBytes);

// The longest value shown, in UTF-16 units; a surrogate pair is never split.
inline constexpr std::size_t kPreviewValueMax = 120;

// The text the installer reads, UTF-16 LE with a byte-order mark, each line ending in CR LF:
//   <kind><cut><name>=<value>   kind "s" set, "d" default, "i" invalid; cut "+" when the value
//                               was cut at kPreviewValueMax, else "-"; the value made safe to show
//   k<state><name>              only with a keyfile entry: state "-" usable (then the name,
//                               exactly), "L" too long, "C" a control character
// Nothing of a value can start a line of its own: control characters are removed from it.
std::string PreviewFileBytes(const SettingsPreview& preview);

// The text the installer reads when the file could not be read: one line "e-<reason>", the
// reason (the system's text) made safe to show.
std::string PreviewFailureBytes(std::string_view reason);

// `text` without what would hide or disguise text in a message box: control characters (C0, DEL,
// C1) and the format and separator characters that reorder, hide or break text.
std::u16string ShownText(std::u16string_view text);

}  // namespace kestrune
