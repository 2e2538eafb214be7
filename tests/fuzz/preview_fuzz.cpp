// Fuzzes what the installer reads of a settings file: any bytes give one clean line per value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/settings_preview.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "preview_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const kestrune::SettingsPreview preview = kestrune::PreviewSettings(input);
  // ip, username, the four target entries, keyfile, and at least one hostkey line.
  Check(preview.entries.size() >= 8, "a value is missing");

  const std::string bytes = kestrune::PreviewFileBytes(preview);
  Check(bytes.size() % 2 == 0 && bytes.substr(0, 2) == "\xFF\xFE", "not UTF-16 LE with its mark");
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  // The installer splits at CR and LF: a value that held one would forge a line of its own.
  size_t lines = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find(u"\r\n", start);
    Check(end != std::u16string::npos, "a line without its CR LF");
    const std::u16string_view line(text.data() + start, end - start);
    Check(line.find_first_of(u"\r\n") == std::u16string_view::npos, "a line break inside a line");
    Check(line.size() >= 2, "a line without its kind and mark");
    const bool value_line = line[0] == u's' || line[0] == u'd' || line[0] == u'i';
    Check(value_line || line[0] == u'k', "a line of no known kind");
    if (value_line) {
      Check(line[1] == u'+' || line[1] == u'-', "a value line without its cut mark");
      const size_t equals = line.find(u'=');
      Check(equals != std::u16string_view::npos, "a value line without its name");
      Check(line.size() - equals - 1 <= kestrune::kPreviewValueMax, "a value longer than shown");
    }
    ++lines;
    start = end + 2;
  }
  const size_t key_lines = preview.keyfile.state == kestrune::PreviewKeyFile::State::kNone ? 0 : 1;
  Check(lines == preview.entries.size() + key_lines, "lines and values do not match");
  return 0;
}
