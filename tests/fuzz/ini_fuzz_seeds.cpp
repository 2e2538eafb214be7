// Writes the fuzzer's seed files that need bytes a committed text file should not hold.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/settings/utf16_bytes.h"

namespace {

using kestrune::test::Utf16;

// Binary mode writes the bytes as given; text mode on Windows would turn each LF into CR LF and
// spoil the seeds about line ends. A failed open also returns false, since writing to such a
// stream leaves it failed.
bool WriteSeed(const std::string& directory, const char* name, const std::string& bytes) {
  std::ofstream file(directory + "/" + name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  // The z keeps the two surrogates apart, so neither forms a pair; not being a hex digit, it also
  // ends the \xD800 escape.
  const std::u16string text =
      u"; Einstellungen für Kestrune\r\n[raspi]\r\nip = 10.0.0.7\r\nusername=Jürgen\r\n\r\n"
      u"[日本]\r\nキー=値 😀\r\nlone=a\xD800z\xDC00\r\n";
  bool ok = true;
  // &= lets the later seeds be written even after one fails.
  ok &= WriteSeed(directory, "utf16le.ini", Utf16(text, false));
  ok &= WriteSeed(directory, "utf16be.ini", Utf16(text, true));
  ok &= WriteSeed(directory, "utf16le_odd.ini", Utf16(u"[raspi]\r\nip=1", false) + "\x0A");
  ok &= WriteSeed(directory, "utf8_bom.ini", "\xEF\xBB\xBF[raspi]\r\nip=10.0.0.7\r\nname=Zoë\r\n");
  ok &= WriteSeed(directory, "cr_only.ini", "[other]\rk=v\r[raspi]\rip=10.0.0.7\rusername=pi");
  ok &= WriteSeed(directory, "mixed_ends.ini", "[raspi]\n\rip=1\r\n\nusername=pi\r");
  // FF and FE occur nowhere in UTF-8, C0 AF is an overlong form, and ED A0 80 encodes a surrogate.
  ok &= WriteSeed(directory, "not_utf8.ini", "[raspi]\r\nip=\xFF\xFE\xC0\xAF\r\n;\xED\xA0\x80\r\n");
  return ok ? 0 : 1;
}
