// The installer's preview of a prepared settings file: the values the program will use, and the
// text the installer reads.
#include "app/settings_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/utf16_bytes.h"

namespace kestrune {
namespace {

using Kind = PreviewEntry::Kind;

// A SHA-256 pin is the prefix and 43 base64 characters. kPinB also contains + and /, so a parser
// that took either for a separator would fail on it.
const std::string kPinA = "SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc";
const std::string kPinB = "SHA256:AAAAbbbbCCCCddddEEEEffffGGGGhhhhIIIIjjjj+/0";
// Used bare in one case and behind "MD5:" in another. Both forms are expected back exactly as
// written, so the preview must not normalise the prefix.
const std::string kMd5 = "16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48";

// The eight lines of a file that sets nothing, after `first` lines that replace the leading ones.
std::vector<PreviewEntry> Defaults(std::vector<PreviewEntry> first = {}) {
  // This order is part of what is tested, because whole vectors are compared. hostkey has to stay
  // last: WithPins removes the last element to make room for its pins.
  std::vector<PreviewEntry> all = {
      {Kind::kDefault, "ip", ""},
      {Kind::kDefault, "username", ""},
      {Kind::kDefault, "nasip", "192.168.42.2"},
      {Kind::kDefault, "nasport", "80"},
      {Kind::kDefault, "nasscheme", "http"},
      {Kind::kDefault, "localport", "9999"},
      {Kind::kDefault, "keyfile", ""},
      {Kind::kDefault, "hostkey", ""},
  };
  // Matches by name and overwrites in place, so callers may pass entries in any order. A name that
  // is not among the eight is dropped without a failure, and of two entries with one name the
  // later wins. That is why several hostkey lines need WithPins.
  for (const PreviewEntry& entry : first) {
    for (PreviewEntry& slot : all) {
      if (slot.name == entry.name) slot = entry;
    }
  }
  return all;
}

// Expected entries for a file with accepted pins: the default hostkey line goes and one kSet line
// per pin takes its place, in file order. Two pins therefore give nine entries.
std::vector<PreviewEntry> WithPins(std::vector<PreviewEntry> head, std::vector<std::string> pins) {
  std::vector<PreviewEntry> all = Defaults(std::move(head));
  all.pop_back();
  for (const std::string& pin : pins) all.push_back({Kind::kSet, "hostkey", pin});
  return all;
}

std::string Decoys() {
  std::string lines;
  for (int i = 0; i < 30; ++i)
    lines += "; ip=192.0.2.66 hostkey=" + kPinB + "\r\nnote" + std::to_string(i) + "=x\r\n";
  return lines;
}

TEST(PreviewSettingsTest, ShowsWhatTheProgramTakesWhereverItStands) {
  // `file` is the contents, not a path. The cases mix CR LF, LF and, in the UTF-16 one, lone CR
  // line ends, so all three must be accepted. With two [raspi] sections, the nasport=81 in the
  // second is ignored and 80 is still expected. A refused hostkey list comes back as one kInvalid
  // entry with its full text, even though its first pin is good.
  struct Case {
    const char* what;
    std::string file;
    std::vector<PreviewEntry> want;
  } cases[] = {
      {"no file at all", "", Defaults()},
      {"no [raspi] section", "[other]\r\nip=192.0.2.1\r\n", Defaults()},
      {"decoy comments and unknown keys before the real entries",
       "[raspi]\r\n" + Decoys() + "ip=192.0.2.5\r\nhostkey=" + kPinA + "\r\n",
       WithPins({{Kind::kSet, "ip", "192.0.2.5"}}, {kPinA})},
      {"a second pin far out on a long line",
       "[raspi]\r\nhostkey=" + kPinA + "," + std::string(300, ' ') + kPinB + "\r\n",
       WithPins({}, {kPinA, kPinB})},
      {"a tab between two pins", "[raspi]\r\nhostkey=" + kPinA + "\t" + kMd5 + "\r\n",
       WithPins({}, {kPinA, kMd5})},
      {"the first matching entry in the first [raspi] section, names in any case",
       "[RasPi]\r\n IP = 192.0.2.7 \r\nip=192.0.2.8\r\nUserName=pi\r\n[raspi]\r\nnasport=81\r\n",
       Defaults({{Kind::kSet, "ip", "192.0.2.7"}, {Kind::kSet, "username", "pi"}})},
      {"values as the program uses them",
       "[raspi]\nnasip=[fd00::2]\nnasport=5001\nnasscheme=HTTPS\nlocalport=19999\n"
       "keyfile=\"keys\\pi.ppk\"\nusername='j\xc3\xbcrgen'\n",
       Defaults({{Kind::kSet, "username", "j\xc3\xbcrgen"},
                 {Kind::kSet, "nasip", "fd00::2"},
                 {Kind::kSet, "nasport", "5001"},
                 {Kind::kSet, "nasscheme", "https"},
                 {Kind::kSet, "localport", "19999"},
                 {Kind::kSet, "keyfile", "keys\\pi.ppk"}})},
      {"each refused entry marked, as written",
       "[raspi]\nip=pi@host\nnasip=-oProxy\nnasport=0\nnasscheme=ftp\nlocalport=99999\n"
       "hostkey=" +
           kPinA + " not-a-key\n",
       {{Kind::kInvalid, "ip", "pi@host"},
        {Kind::kDefault, "username", ""},
        {Kind::kInvalid, "nasip", "-oProxy"},
        {Kind::kInvalid, "nasport", "0"},
        {Kind::kInvalid, "nasscheme", "ftp"},
        {Kind::kInvalid, "localport", "99999"},
        {Kind::kDefault, "keyfile", ""},
        {Kind::kInvalid, "hostkey", kPinA + " not-a-key"}}},
      {"UTF-16 BE",
       test::Utf16(
           u"[raspi]\rip=192.0.2.9\rhostkey=MD5:" + std::u16string(kMd5.begin(), kMd5.end()), true),
       WithPins({{Kind::kSet, "ip", "192.0.2.9"}}, {"MD5:" + kMd5})},
  };
  for (const Case& c : cases) {
    // Compares the whole list, so a missing, extra or misplaced entry fails as well as a wrong
    // value.
    EXPECT_EQ(PreviewSettings(c.file).entries, c.want) << c.what;
  }
}

// std::string(n, c) can repeat only a single char, and the é in the length test takes two bytes in
// UTF-8.
std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Fixes the limit at 900 units: 900 are usable and 901 are too long. 900 é are 1,800 bytes and
// must still pass. For every state but kUsable the expected path is empty, so a refused path is
// never handed on. The NUL case gives its length explicitly, since a string built from the bare
// literal would end at the NUL.
TEST(PreviewSettingsTest, TheKeyFileTheInstallerMayCopy) {
  using State = PreviewKeyFile::State;
  struct Case {
    std::string file;
    PreviewKeyFile want;
  } cases[] = {
      {"[raspi]\r\nip=h\r\n", {State::kNone, ""}},
      {"[raspi]\r\nkeyfile = ' keys\\pi.ppk '\r\n", {State::kUsable, "keys\\pi.ppk"}},
      {"[raspi]\r\nkeyfile=a\tb.ppk\r\n", {State::kControl, ""}},
      {std::string("[raspi]\r\nkeyfile=a\0b.ppk\r\n", 25), {State::kControl, ""}},
      {"[raspi]\r\nkeyfile=" + std::string(900, 'k') + "\r\n",
       {State::kUsable, std::string(900, 'k')}},
      {"[raspi]\r\nkeyfile=" + std::string(901, 'k') + "\r\n", {State::kTooLong, ""}},
      // Counted in UTF-16 units, as the installer's strings hold them, not in bytes.
      {"[raspi]\r\nkeyfile=" + Repeated("\xc3\xa9", 900) + "\r\n",
       {State::kUsable, Repeated("\xc3\xa9", 900)}},
  };
  for (const Case& c : cases) {
    // The contents serve as the label here, cut to 40 characters so that a failing 900-character
    // case stays readable.
    EXPECT_EQ(PreviewSettings(c.file).keyfile, c.want) << c.file.substr(0, 40);
  }
}

// The helper's file as text: the byte-order mark checked and taken off, UTF-16 LE decoded.
std::u16string Decoded(const std::string& bytes) {
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  // Decoding goes on after a failure here, so the loop has to cope with short or odd input itself.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  // Starts behind the two mark bytes. Testing i + 1 keeps an odd last byte from being read as half
  // of a unit.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // The casts matter where char is signed: the bytes EE 00 must give 0x00EE, but a sign-extended
    // EE would turn the unit into 0xFFEE.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return text;
}

// The letter gives the kind (s, d or i), and the sign after it is - for a whole value and + for a
// cut one. Removing CR and LF from values keeps one value on one line. Of an escape sequence only
// the ESC goes, so "[2J" stays as harmless text.
TEST(PreviewFileBytesTest, OneLinePerValueMadeSafeToShow) {
  const std::u16string long_value(130, u'x');
  // 119 letters, then a character outside the BMP: the pair would straddle the cut.
  const std::u16string straddling = std::u16string(119, u'y') + u"\U0001F600z";
  // Some literals are split before a letter such as "d" or "b" because a hex escape takes in all
  // hex digits that follow: "\xb9d" would be one escape. The straddling value is 119 + 2 + 1 = 122
  // units, so it is cut to 119 rather than 120 to keep the pair whole.
  struct Case {
    const char* what;
    SettingsPreview preview;
    std::u16string want;
  } cases[] = {
      {"kinds and names",
       {{{Kind::kSet, "ip", "192.0.2.5"},
         {Kind::kDefault, "nasport", "80"},
         {Kind::kInvalid, "nasscheme", "ftp"},
         {Kind::kDefault, "hostkey", ""}},
        {}},
       u"s-ip=192.0.2.5\r\nd-nasport=80\r\ni-nasscheme=ftp\r\nd-hostkey=\r\n"},
      {"control and direction characters removed",
       {{{Kind::kSet, "username",
          "a\r\nb\tc\x1b[2J\x7f\xc2\x85\xe2\x80\xae\xe2\x80\x8b\xef\xbb\xbf"
          "\xe2\x81\xa6\xd8\x9c\xef\xbf\xb9"
          "d"}},
        {}},
       u"s-username=abc[2Jd\r\n"},
      {"a long value cut at 120 units, with its mark",
       {{{Kind::kSet, "username", std::string(long_value.begin(), long_value.end())}}, {}},
       u"s+username=" + long_value.substr(0, 120) + u"\r\n"},
      {"a value of exactly 120 units is whole",
       {{{Kind::kSet, "username", std::string(120, 'x')}}, {}},
       u"s-username=" + long_value.substr(0, 120) + u"\r\n"},
      {"no surrogate pair split by the cut",
       {{{Kind::kSet, "username", std::string(119, 'y') + "\xf0\x9f\x98\x80z"}}, {}},
       u"s+username=" + straddling.substr(0, 119) + u"\r\n"},
      {"bytes that are not UTF-8 become replacement characters",
       {{{Kind::kSet, "ip",
          "a\xff"
          "b"}},
        {}},
       u"s-ip=a\uFFFDb\r\n"},
      {"the key file to copy, exactly",
       {{}, {PreviewKeyFile::State::kUsable, "keys\\p\xc3\xae.ppk"}},
       u"k-keys\\p\u00ee.ppk\r\n"},
      {"a key file too long", {{}, {PreviewKeyFile::State::kTooLong, ""}}, u"kL\r\n"},
      {"a key file with a control character",
       {{}, {PreviewKeyFile::State::kControl, ""}},
       u"kC\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(PreviewFileBytes(c.preview)), c.want) << c.what;
  }
}

// The message already ends in CR LF, yet the line must end in just one, or the installer would
// find an empty line after it.
TEST(PreviewFileBytesTest, WhyTheFileCouldNotBeRead) {
  EXPECT_EQ(Decoded(PreviewFailureBytes("Error 5: Access is denied.\r\n")),
            u"e-Error 5: Access is denied.\r\n");
}

// Runs both steps together, from file text to the bytes written. The key file appears twice: once
// among the values to show, and again as the last line, the k line, which holds the path to copy.
// kPinB also stands in the 30 decoy comments but must give only one line, from the real list.
TEST(PreviewFileBytesTest, AWholeFileAsTheInstallerReadsIt) {
  const std::string file = "; set up by the admin\r\n[raspi]\r\n" + Decoys() +
                           "ip=raspi.example.org\r\nusername=pi\r\nkeyfile=keys\\pi.ppk\r\n"
                           "hostkey=" +
                           kPinA + "\t" + kPinB + "\r\n";
  EXPECT_EQ(Decoded(PreviewFileBytes(PreviewSettings(file))),
            u"s-ip=raspi.example.org\r\ns-username=pi\r\nd-nasip=192.168.42.2\r\nd-nasport=80\r\n"
            u"d-nasscheme=http\r\nd-localport=9999\r\ns-keyfile=keys\\pi.ppk\r\n"
            u"s-hostkey=SHA256:HnS2LbRr0lBFYhVbrPJkxK8DmjP4Gy30bwg2JZeyyXc\r\n"
            u"s-hostkey=SHA256:AAAAbbbbCCCCddddEEEEffffGGGGhhhhIIIIjjjj+/0\r\n"
            u"k-keys\\pi.ppk\r\n");
}

}  // namespace
}  // namespace kestrune
