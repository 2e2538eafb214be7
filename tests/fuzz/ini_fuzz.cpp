// Fuzzes the settings file: any bytes must load, and saving must be stable and keep what was
// written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"

namespace {

using kestrune::IniDocument;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "ini_fuzz: %s\n", what);
    std::abort();
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// UTF-16 carries only Unicode scalar values, so a value for a UTF-16 file keeps just the
// well-formed UTF-8 sequences that are not surrogates.
std::string KeepScalarValues(std::string_view text) {
  std::string kept;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    const unsigned char secondLow = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char secondHigh = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    bool wellFormed = length > 0 && i + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = next >= (k == 1 ? secondLow : 0x80) && next <= (k == 1 ? secondHigh : 0xBF);
    }
    if (wellFormed) {
      kept += text.substr(i, length);
      i += length;
    } else {
      ++i;
    }
  }
  return kept;
}

// A value as the program writes it: a single line, trimmed.
std::string ValueFrom(std::string_view bytes, bool utf16) {
  std::string value;
  for (char c : bytes) {
    if (c != '\r' && c != '\n') value += c;
  }
  return kestrune::Trim(utf16 ? KeepScalarValues(value) : value);
}

// A value read back must be the one written, or, when the written one was wrapped in a pair of
// like quotes, what lies between them: reading strips one such pair and nothing else.
bool ReadsBackAs(std::string_view written, std::string_view read) {
  if (read == written) return true;
  for (const char quote : {'"', '\''}) {
    if (written.size() == read.size() + 2 && written.front() == quote && written.back() == quote &&
        written.substr(1, read.size()) == read) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* section = kestrune::kSettingsSection;

  const std::string untouched = IniDocument::Parse(input).Serialize();
  Check(IniDocument::Parse(untouched).Serialize() == untouched, "saving a loaded file is unstable");

  IniDocument document = IniDocument::Parse(input);
  document.Read(section, kestrune::kKeyIp, "");
  document.Read(section, kestrune::kKeyUsername, "");

  // The values come from both ends of the input so the fuzzer can steer them and the file alike.
  const bool utf16 = StartsWith(input, "\xFF\xFE") || StartsWith(input, "\xFE\xFF");
  const size_t valueLength = std::min<size_t>(size, 24);
  const std::string ip = ValueFrom(input.substr(size - valueLength), utf16);
  const std::string username = ValueFrom(input.substr(0, valueLength), utf16);

  // Three values whose reading is known without repeating the reader's rules: the value as it
  // came, one that cannot start with a quote, and one that the test wraps in quotes itself.
  const char quote = size > 0 && (data[0] & 1) ? '\'' : '"';
  const std::string plain = "k" + username;
  const std::string wrapped = quote + username + quote;
  document.Write(section, kestrune::kKeyIp, ip);
  document = IniDocument::Parse(document.Serialize());
  document.Write(section, kestrune::kKeyUsername, wrapped);
  document.Write(section, "fuzz-plain", plain);
  const std::string saved = document.Serialize();

  const IniDocument reloaded = IniDocument::Parse(saved);
  Check(reloaded.Serialize() == saved, "saving a reloaded file changes it");
  Check(ReadsBackAs(ip, reloaded.Read(section, kestrune::kKeyIp, "")),
        "ip read back is neither the value nor the value without one pair of quotes");
  Check(reloaded.Read(section, kestrune::kKeyUsername, "") == username,
        "a value the test quoted does not read back as the value");
  Check(reloaded.Read(section, "fuzz-plain", "") == plain,
        "a value that starts with a letter does not read back unchanged");

  const std::string fileName = kestrune::SettingsFileName(input);
  Check(fileName.size() >= 4 && fileName.substr(fileName.size() - 4) == ".ini" &&
            fileName.find_first_of("\\/:") == std::string::npos,
        "settings file name is not a bare .ini name");
  return 0;
}
