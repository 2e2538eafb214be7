// The settings file as an editable document: read entries, change them, and save the file again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Keeps the settings file as a list of lines so that a save rewrites the whole file from what was
// read plus the changes, and everything the program does not touch (comments, other sections,
// entries it does not know, bytes that are not valid UTF-8) survives.
//
// Text is held as bytes: a UTF-8 file exactly as found, a UTF-16 file converted to UTF-8 in the
// generalised form that also encodes unpaired surrogates, so converting back is lossless.
//
// Section and entry names match apart from the case of the ASCII letters A to Z. Only the first
// matching section, and within it the first matching entry, is ever read or written.
class IniDocument {
 public:
  // An empty document that saves as UTF-8 without a byte-order mark.
  IniDocument();

  // Takes the file's bytes as they are on disk. Accepts any bytes.
  static IniDocument Parse(std::string_view fileBytes);

  // The entry's value with one enclosing pair of matching quotes removed, or defaultValue when the
  // section or the entry is missing.
  std::string Read(std::string_view section, std::string_view key,
                   std::string_view defaultValue) const;

  // Stores value exactly as passed, never quoted or escaped. The caller passes a single line: a
  // CR or LF in a value would split the line when saved.
  void Write(std::string_view section, std::string_view key, std::string_view value);

  // The bytes to save: byte-order mark and encoding as read, every line ending with CR LF.
  std::string Serialize() const;

 private:
  enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

  struct Line {
    enum class Kind {
      kComment,  // text holds the trimmed line, starting with ";"
      kEntry,    // name and value, each trimmed when read from the file
      kOther,    // text holds the trimmed line; kept in place but never read
    };
    Kind kind;
    std::string text;
    std::string name;
    std::string value;
  };

  struct Section {
    std::string name;  // as between the brackets, not trimmed
    std::vector<Line> lines;
  };

  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  Encoding encoding_ = Encoding::kUtf8;
  std::vector<Line> preamble_;  // lines before the first section header
  std::vector<Section> sections_;
};

}  // namespace kestrune
