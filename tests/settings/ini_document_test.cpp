// Tests that the settings file is read, changed and saved byte for byte as the program expects.
#include "settings/ini_document.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "tests/settings/utf16_bytes.h"

namespace kestrune {
namespace {

using namespace std::string_literals;

// Distinguishes "entry missing" from "entry present but empty" in the reads below.
constexpr char kMissing[] = "<missing>";

using test::Utf16;
// The flag picks the byte order: false gives little endian here, true gives big endian in Be.
// Cases can then spell UTF-16 files as readable u"" literals instead of byte strings.
std::string Le(std::u16string_view text) { return Utf16(text, false); }
std::string Be(std::u16string_view text) { return Utf16(text, true); }

// One settings file as the program meets it: what it reads at start-up, then the file after it
// writes the IP address and the user name, saving after each.
struct ConformanceCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and hold nothing
  // but ASCII letters, digits and underscores, or GoogleTest refuses it.
  std::string name;
  // Raw bytes of the file, including any byte-order mark and whatever line ends it has. A
  // std::string can hold NUL bytes too, which one case needs.
  std::string input;
  // Expected result of reading before anything is written; kMissing where the first matching
  // section has no such entry, even if a later section of the same name does.
  std::string ip;
  std::string username;
  std::string newIp;
  std::string newUsername;
  // Exact bytes expected after both writes, so it also pins down the normalising of lines the
  // writes never touched: CR LF ends, trimmed blanks, no blanks around the first equals sign, one
  // empty line before a section that follows another.
  std::string saved;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ConformanceCase. Without it a failure would dump the struct's raw bytes instead of the case's
// name.
void PrintTo(const ConformanceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ConformanceCase> ConformanceCases() {
  const std::string ip = "10.0.0.7";
  const std::string user = "pi";
  // The whole section as it looks when it ends up with just these two entries, ip first. Cases
  // append it to whatever precedes the section. Where username comes first in the input, the
  // expected text is spelled out instead, since a changed entry keeps its place and a new one goes
  // to the end of the section.
  const std::string written = "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n";
  return {
      {"CreatedFromNothing", "", kMissing, kMissing, ip, user, written},
      {"CapitalsAndBlanksAroundEquals", "[RasPi]\r\nIP = 10.0.0.1\r\n", "10.0.0.1", kMissing, ip,
       user, "[RasPi]\r\nIP=10.0.0.7\r\nusername=pi\r\n"},
      {"BlanksInsideBracketsNameAnotherSection", "[ raspi ]\r\nip=10.0.0.1\r\nusername=old\r\n",
       kMissing, kMissing, ip, user,
       "[ raspi ]\r\nip=10.0.0.1\r\nusername=old\r\n\r\n[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n"},
      {"QuotePairsRemoved", "[raspi]\r\nip=\"10.0.0.1\"\r\nusername = ' pi user ' \r\n", "10.0.0.1",
       " pi user ", ip, user, written},
      {"OnlyOneQuotePairRemoved", "[raspi]\r\nip=\"\"10.0.0.1\"\"\r\nusername='\"pi\"'\r\n",
       "\"10.0.0.1\"", "\"pi\"", ip, user, written},
      {"EmptyQuotesReadEmpty", "[raspi]\r\nip=\"\"\r\nusername=''\r\n", "", "", ip, user, written},
      {"LoneQuoteCharacterUnchanged", "[raspi]\r\nip=\"\r\nusername='\r\n", "\"", "'", ip, user,
       written},
      {"MismatchedQuotesUnchanged", "[raspi]\r\nip=\"10.0.0.1'\r\nusername='pi\"\r\n",
       "\"10.0.0.1'", "'pi\"", ip, user, written},
      {"QuoteOnOneSideUnchanged", "[raspi]\r\nip=\"10.0.0.1\r\nusername=pi'\r\n", "\"10.0.0.1",
       "pi'", ip, user, written},
      {"FurtherEqualsBelongToValue", "[raspi]\r\nip = a=b = c\r\nusername==pi=\r\nopts = x=1 \r\n",
       "a=b = c", "=pi=", ip, user, "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\nopts=x=1\r\n"},
      {"OnlyFirstMatchingSectionUsed",
       "[raspi]\r\nip=10.0.0.1\r\n\r\n[other]\r\nk=v\r\n\r\n[RASPI]\r\nip=10.0.0.2\r\n"
       "username=second\r\n",
       "10.0.0.1", kMissing, ip, user,
       "[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n\r\n[other]\r\nk=v\r\n\r\n[RASPI]\r\n"
       "ip=10.0.0.2\r\nusername=second\r\n"},
      {"OnlyFirstMatchingEntryUsed",
       "[raspi]\r\nip=10.0.0.1\r\nIP=10.0.0.2\r\nUSERNAME=a\r\nusername=b\r\n", "10.0.0.1", "a", ip,
       user, "[raspi]\r\nip=10.0.0.7\r\nIP=10.0.0.2\r\nUSERNAME=pi\r\nusername=b\r\n"},
      {"HashLinesAreNotComments", "[raspi]\r\n#ip=10.0.0.1\r\n# username = x\r\n#note\r\n",
       kMissing, kMissing, ip, user,
       "[raspi]\r\n#ip=10.0.0.1\r\n# username=x\r\n#note\r\nip=10.0.0.7\r\nusername=pi\r\n"},
      {"CommentsBeforeFirstSection",
       "; Kestrune settings\r\n\r\n  ;second  \r\n\r\n\r\n[raspi]\r\nip=10.0.0.1\r\n", "10.0.0.1",
       kMissing, ip, user,
       "; Kestrune settings\r\n;second\r\n[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n"},
      {"CommentsOnlyThenNewSection", ";only a comment", kMissing, kMissing, ip, user,
       ";only a comment\r\n" + written},
      {"CommentsInsideSectionsStayInPlace",
       "[raspi]\r\n; host\r\nip=10.0.0.1\r\n; user follows\r\n\r\n[other]\r\n;c\r\nk=v\r\n",
       "10.0.0.1", kMissing, ip, user,
       "[raspi]\r\n; host\r\nip=10.0.0.7\r\n; user follows\r\nusername=pi\r\n\r\n[other]\r\n;c\r\n"
       "k=v\r\n"},
      {"EmptyLinesCollapse",
       "\r\n\r\n[a]\r\n\r\nx=1\r\n\r\n\r\ny=2\r\n\r\n\r\n\r\n"
       "[raspi]\r\n\r\nip=10.0.0.1\r\n\r\n\r\n",
       "10.0.0.1", kMissing, ip, user, "[a]\r\nx=1\r\ny=2\r\n\r\n" + written},
      {"EmptyLineAddedBetweenAdjacentSections", "[a]\r\n[b]\r\n[raspi]\r\nusername=u\r\n", kMissing,
       "u", ip, user, "[a]\r\n\r\n[b]\r\n\r\n[raspi]\r\nusername=pi\r\nip=10.0.0.7\r\n"},
      {"LfLineEnds", "[other]\nk=v\n[raspi]\nip=10.0.0.1\nusername=u\n", "10.0.0.1", "u", ip, user,
       "[other]\r\nk=v\r\n\r\n" + written},
      {"CrLineEnds", "[other]\rk=v\r[raspi]\rip=10.0.0.1\rusername=u\r", "10.0.0.1", "u", ip, user,
       "[other]\r\nk=v\r\n\r\n" + written},
      {"MixedLineEnds", "[other]\r\nk=v\n\r[raspi]\rip=10.0.0.1\n\nusername=u\r\n", "10.0.0.1", "u",
       ip, user, "[other]\r\nk=v\r\n\r\n" + written},
      {"LastLineWithoutLineEnd", "[raspi]\r\nip=10.0.0.1\r\nusername=u", "10.0.0.1", "u", ip, user,
       written},
      {"OnlyCodesUpTo32Trimmed",
       "\x01\t[raspi]\x1F \r\n\0ip=\x7F"
       "10.0.0.1\xA0\x0B\r\n\x7Fk=v\xA0\r\n"s,
       "\x7F"
       "10.0.0.1\xA0",
       kMissing, ip, user, "[raspi]\r\nip=10.0.0.7\r\n\x7Fk=v\xA0\r\nusername=pi\r\n"},
      {"NonEntryLinesInSectionKeptTrimmed",
       "[raspi]\r\n  just text  \r\n[broken\r\nip=10.0.0.1\r\n", "10.0.0.1", kMissing, ip, user,
       "[raspi]\r\njust text\r\n[broken\r\nip=10.0.0.7\r\nusername=pi\r\n"},
      {"EntryLinesBeforeFirstHeaderNeverRead",
       "ip=10.0.0.9\r\n username = ghost \r\n; note\r\n[raspi]\r\n", kMissing, kMissing, ip, user,
       "ip=10.0.0.9\r\nusername = ghost\r\n; note\r\n" + written},
      {"EntryLineWithoutAnyHeaderNeverRead", "ip=10.0.0.9", kMissing, kMissing, ip, user,
       "ip=10.0.0.9\r\n" + written},
      {"PasswordAddedByHandKept", "[raspi]\r\nip=10.0.0.1\r\npw = secret\r\nusername=u\r\n",
       "10.0.0.1", "u", ip, user, "[raspi]\r\nip=10.0.0.7\r\npw=secret\r\nusername=pi\r\n"},
      {"OtherSectionsAndEntriesSurviveInOrder",
       "[first]\r\nb=2\r\na=1\r\n\r\n[]\r\n=x\r\n\r\n[raspi]\r\nport=22\r\nip=10.0.0.1\r\n\r\n"
       "[last]\r\nq=\"quoted\"\r\n",
       "10.0.0.1", kMissing, ip, user,
       "[first]\r\nb=2\r\na=1\r\n\r\n[]\r\n=x\r\n\r\n[raspi]\r\nport=22\r\nip=10.0.0.7\r\n"
       "username=pi\r\n\r\n[last]\r\nq=\"quoted\"\r\n"},
      {"InvalidUtf8KeptInUntouchedLines",
       "[oth\xC0\xAFr]\r\nk=\xFF\xFE\xED\xA0\x80 end\r\n;\x80\x81\r\n[raspi]\r\nip=10.0.0.1\r\n"
       "junk=\xC3\x28\r\n",
       "10.0.0.1", kMissing, ip, user,
       "[oth\xC0\xAFr]\r\nk=\xFF\xFE\xED\xA0\x80 end\r\n;\x80\x81\r\n\r\n[raspi]\r\nip=10.0.0.7\r\n"
       "junk=\xC3\x28\r\nusername=pi\r\n"},
      {"Utf8BomKept", "\xEF\xBB\xBF[Größe]\r\nname = Jürgen\r\n[raspi]\r\nip=10.0.0.1\r\n",
       "10.0.0.1", kMissing, ip, "Zoë",
       "\xEF\xBB\xBF[Größe]\r\nname=Jürgen\r\n\r\n[raspi]\r\nip=10.0.0.7\r\nusername=Zoë\r\n"},
      {"Utf8BomOnly", "\xEF\xBB\xBF", kMissing, kMissing, ip, user, "\xEF\xBB\xBF" + written},
      {"Utf16Le",
       Le(u"; Einstellungen für Kestrune\r\n[raspi]\r\nip=10.0.0.1\r\nusername=Jürgen\r\n\r\n"
          u"[日本]\r\nキー = 値 😀\r\n"),
       "10.0.0.1", "Jürgen", ip, "Zoë 😀",
       Le(u"; Einstellungen für Kestrune\r\n[raspi]\r\nip=10.0.0.7\r\nusername=Zoë 😀\r\n\r\n"
          u"[日本]\r\nキー=値 😀\r\n")},
      {"Utf16Be", Be(u"[raspi]\nip=10.0.0.1\nusername=Jürgen\n[日本]\nキー=😀"), "10.0.0.1",
       "Jürgen", ip, "Zoë 😀",
       Be(u"[raspi]\r\nip=10.0.0.7\r\nusername=Zoë 😀\r\n\r\n[日本]\r\nキー=😀\r\n")},
      {"Utf16LeBomOnly", "\xFF\xFE", kMissing, kMissing, ip, user,
       Le(u"[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n")},
      {"Utf16BeBomOnly", "\xFE\xFF", kMissing, kMissing, ip, user,
       Be(u"[raspi]\r\nip=10.0.0.7\r\nusername=pi\r\n")},
  };
}

class SettingsFileConformance : public testing::TestWithParam<ConformanceCase> {};

// Runs one case through the program's sequence: parse, read both entries, write the address, save
// and reload, write the user name, save. The reads come before the first write because they check
// the input as found.
TEST_P(SettingsFileConformance, ReadsWritesAndSaves) {
  const ConformanceCase& c = GetParam();
  IniDocument document = IniDocument::Parse(c.input);
  EXPECT_EQ(document.Read(kSettingsSection, kKeyIp, kMissing), c.ip);
  EXPECT_EQ(document.Read(kSettingsSection, kKeyUsername, kMissing), c.username);

  // Reloading the first save checks that the intermediate file is just as good as the document.
  document.Write(kSettingsSection, kKeyIp, c.newIp);
  document = IniDocument::Parse(document.Serialize());
  document.Write(kSettingsSection, kKeyUsername, c.newUsername);
  const std::string saved = document.Serialize();
  EXPECT_EQ(saved, c.saved);

  const IniDocument reloaded = IniDocument::Parse(saved);
  // New values read back unchanged only because none of the cases puts blanks or a pair of quotes
  // around them; reading would strip those.
  EXPECT_EQ(reloaded.Read(kSettingsSection, kKeyIp, kMissing), c.newIp);
  EXPECT_EQ(reloaded.Read(kSettingsSection, kKeyUsername, kMissing), c.newUsername);
  // Saving has to be a fixed point: a file already in normal form comes out with the same bytes,
  // so repeated saves do not keep altering it.
  EXPECT_EQ(reloaded.Serialize(), saved);
}

// The generator turns each case's name into the test's suffix, as in
// Files/SettingsFileConformance.ReadsWritesAndSaves/LfLineEnds, so a single case can be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Files, SettingsFileConformance, testing::ValuesIn(ConformanceCases()),
                         [](const auto& info) { return info.param.name; });

TEST(IniDocumentRead, DefaultOnlyWhenSectionOrEntryIsMissing) {
  // Covers the ways a read can miss: "ip=" has nothing after the equals sign but still counts as
  // present, [empty] is a header without entries, and "nowhere" has no header at all.
  const IniDocument document = IniDocument::Parse("[raspi]\r\nip=\r\n[empty]\r\n");
  EXPECT_EQ(document.Read("raspi", "ip", "d"), "");
  EXPECT_EQ(document.Read("raspi", "username", "d"), "d");
  EXPECT_EQ(document.Read("empty", "ip", "d"), "d");
  EXPECT_EQ(document.Read("nowhere", "ip", "d"), "d");
  EXPECT_EQ(IniDocument().Read("raspi", "ip", "fallback"), "fallback");
}

TEST(IniDocumentRead, NamesMatchIgnoringOnlyTheCaseOfAsciiLetters) {
  struct Case {
    // Used both as section name and as entry name in the generated file.
    std::string inFile;
    std::string lookedUp;
    bool matches;
  };
  // "[" and "{" are 0x5B and 0x7B, "@" and "`" 0x40 and 0x60: each pair differs only in bit 0x20,
  // so a comparison that just masks that bit would wrongly match them. The host and hosts rows, in
  // both directions, catch a comparison that stops at the end of the shorter name.
  const Case cases[] = {
      {"Host", "hOST", true},
      {"größe", "GRößE", true},
      // UTF-8 "ö" and "Ö" differ in one bit of their second byte, as ASCII letters do.
      {"größe", "GRÖßE", false},
      {"ä", "Ä", false},
      // Pairs that differ in the ASCII case bit but are not letters.
      {"a[b", "a{b", false},
      {"x@", "x`", false},
      {"x^", "x~", false},
      {"host", "hosts", false},
      {"hosts", "host", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inFile + " / " + c.lookedUp);
    const IniDocument document =
        IniDocument::Parse("[" + c.inFile + "]\r\n" + c.inFile + "=found\r\n");
    const std::string expected = c.matches ? "found" : kMissing;
    // One name is looked up in the other spelling while the other is given exactly as in the file,
    // so this line tests section matching alone and the next one entry matching alone.
    EXPECT_EQ(document.Read(c.lookedUp, c.inFile, kMissing), expected);
    EXPECT_EQ(document.Read(c.inFile, c.lookedUp, kMissing), expected);
  }
}

// Writing neither adds nor removes quotes; one enclosing pair is dropped on reading. So "quoted"
// with its quotes is saved with them but reads back without. Characters such as ; [ and # have no
// special meaning here because the saved line starts with "ip=".
TEST(IniDocumentWrite, ValuesAreStoredVerbatim) {
  struct Case {
    std::string written;
    std::string readBack;
  };
  const Case cases[] = {
      {"\"quoted\"", "quoted"},
      {"'single'", "single"},
      {";not a comment", ";not a comment"},
      {"a=b", "a=b"},
      {"[x]", "[x]"},
      {"#hash", "#hash"},
      {"tab\tinside", "tab\tinside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    IniDocument document;
    document.Write("raspi", "ip", c.written);
    const std::string saved = document.Serialize();
    EXPECT_EQ(saved, "[raspi]\r\nip=" + c.written + "\r\n");
    EXPECT_EQ(IniDocument::Parse(saved).Read("raspi", "ip", kMissing), c.readBack);
  }
}

TEST(IniDocumentWrite, EachSavedLineIsTrimmedAsAWhole) {
  IniDocument document;
  document.Write(" raspi ", " ip", "  10.0.0.7\t ");
  const std::string saved = document.Serialize();
  EXPECT_EQ(saved, "[ raspi ]\r\nip=  10.0.0.7\r\n");
  EXPECT_EQ(IniDocument::Parse(saved).Read(" raspi ", "ip", kMissing), "10.0.0.7");
}

TEST(IniDocumentWrite, ChangesTheFirstMatchingSectionKeepingItsNameAsFound) {
  IniDocument document = IniDocument::Parse("[RASPI]\r\nIP=1\r\n[raspi]\r\nip=2\r\n");
  // Both writes go to [RASPI], the first section that matches. The existing entry keeps its
  // spelling IP, while the missing one is added with the spelling passed in, UserName. The later
  // [raspi] stays as it was.
  document.Write("Raspi", "Ip", "3");
  document.Write("rAsPi", "UserName", "u");
  EXPECT_EQ(document.Serialize(), "[RASPI]\r\nIP=3\r\nUserName=u\r\n\r\n[raspi]\r\nip=2\r\n");
}

// Unpaired surrogates and well-formed text round-trip unchanged; normalising a file (line ends,
// blanks, empty lines) must not bring two halves together into a pair.
TEST(IniDocumentUtf16, SurrogatesSurviveExactly) {
  struct Case {
    std::u16string input;
    std::u16string saved;
  };
  // The pair D83D DE00 is one character, U+1F600, and must stay whole. In the row with ;\xD800 and
  // \xDC00 the trailing blank, empty line and leading blank all vanish, but a line end still
  // separates the halves; in the last row the equals sign does.
  const Case cases[] = {
      {u"[s]\r\nk=a\xD800z\r\n", u"[s]\r\nk=a\xD800z\r\n"},
      {u"[s]\r\nk=\xDC00\r\n", u"[s]\r\nk=\xDC00\r\n"},
      {u"[s]\r\nk=\xDC00\xD800\r\n", u"[s]\r\nk=\xDC00\xD800\r\n"},
      {u"[s]\r\nk=\xD83D\xDE00\r\n", u"[s]\r\nk=\xD83D\xDE00\r\n"},
      {u"[s]\r\nk=\xDBFF", u"[s]\r\nk=\xDBFF\r\n"},
      {u"[\xDFFF]\r\n;\xD800 \r\n\r\n \xDC00\r\n", u"[\xDFFF]\r\n;\xD800\r\n\xDC00\r\n"},
      {u"[s]\r\nk\xD800 = \xDC00", u"[s]\r\nk\xD800=\xDC00\r\n"},
  };
  for (bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "big endian " << bigEndian << ", case " << (&c - cases));
      const std::string saved = Utf16(c.saved, bigEndian);
      EXPECT_EQ(IniDocument::Parse(Utf16(c.input, bigEndian)).Serialize(), saved);
      // The expected text must itself load and save without change.
      EXPECT_EQ(IniDocument::Parse(saved).Serialize(), saved);
    }
  }
  // Read returns UTF-8 style bytes, in which a lone D800 appears as the three bytes ED A0 80, so
  // it can be turned back into the same unit on saving.
  EXPECT_EQ(IniDocument::Parse(Le(u"[s]\r\nk=a\xD800z")).Read("s", "k", ""), "a\xED\xA0\x80z");
}

// Half a code unit stands for no character: it is dropped rather than spoiling the last value.
TEST(IniDocumentUtf16, OddTrailingByteIsDropped) {
  // 0x0A is the low byte of a little-endian line feed whose second byte is absent.
  const IniDocument little = IniDocument::Parse(Le(u"[raspi]\r\nip=10.0.0.1") + "\x0A");
  EXPECT_EQ(little.Read("raspi", "ip", kMissing), "10.0.0.1");
  EXPECT_EQ(little.Serialize(), Le(u"[raspi]\r\nip=10.0.0.1\r\n"));

  // 0x31 is the ASCII code of "1"; taken as a character, it would turn the address into 10.0.0.11.
  const IniDocument big = IniDocument::Parse(Be(u"[raspi]\r\nip=10.0.0.1") + "\x31");
  EXPECT_EQ(big.Read("raspi", "ip", kMissing), "10.0.0.1");
  EXPECT_EQ(big.Serialize(), Be(u"[raspi]\r\nip=10.0.0.1\r\n"));

  // With the stray byte gone no text remains, yet the mark is saved, so the file keeps its
  // encoding.
  EXPECT_EQ(IniDocument::Parse("\xFF\xFE\x41").Serialize(), "\xFF\xFE");
}

TEST(IniDocumentUtf16, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The document has to be UTF-16 for this: saving must convert the written bytes, whereas a UTF-8
  // file keeps invalid bytes as they are.
  IniDocument document = IniDocument::Parse(Le(u"[s]\r\n"));
  // 0xFF cannot occur in UTF-8, and 0xC3 starts a two-byte sequence that the end of the value cuts
  // short. Each becomes one U+FFFD.
  document.Write("s", "stray", "a\xFF-\xC3");
  // Overlong and out-of-range forms must not sneak in a character such as "/" or NUL.
  document.Write("s", "overlong", "\xC0\xAF\xE0\x80\x80");
  // Decoded by the bit pattern this would be 0x110000, just past the last code point 0x10FFFF.
  // Each rejected byte gets its own U+FFFD, hence four here and five for the overlong value.
  document.Write("s", "range", "\xF4\x90\x80\x80");
  EXPECT_EQ(document.Serialize(),
            Le(u"[s]\r\nstray=a\uFFFD-\uFFFD\r\noverlong=\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\r\n"
               u"range=\uFFFD\uFFFD\uFFFD\uFFFD\r\n"));
}

// A file without a byte-order mark whose first line, once blanks and empty lines are gone, starts
// with the bytes of one gets a UTF-8 mark, so the next read sees the same text.
TEST(IniDocumentUtf8, TextStartingLikeAByteOrderMarkStaysText) {
  struct Case {
    std::string input;
    std::string saved;
  };
  // In the first row the leading CR LF keeps FF FE from being a mark on loading; once that empty
  // line is dropped, the bytes would open the file and the next load would take it for UTF-16. In
  // the last row the saved file starts with EF BB BF twice: the first is the mark, the second is
  // text.
  const Case cases[] = {
      {"\r\n\xFF\xFE;x\r\n[raspi]\r\nip=1\r\n", "\xEF\xBB\xBF\xFF\xFE;x\r\n[raspi]\r\nip=1\r\n"},
      {" \xFE\xFF\r\n", "\xEF\xBB\xBF\xFE\xFF\r\n"},
      {"\t\xEF\xBB\xBF[raspi]\r\nip=1\r\n", "\xEF\xBB\xBF\xEF\xBB\xBF[raspi]\r\nip=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const IniDocument document = IniDocument::Parse(c.input);
    EXPECT_EQ(document.Serialize(), c.saved);
    const IniDocument reloaded = IniDocument::Parse(c.saved);
    EXPECT_EQ(reloaded.Serialize(), c.saved);
    // Compared with the first document rather than a fixed value, because the entry is not found
    // in every row: text in front of [raspi] on the same line means it is no header, and both
    // reads must then miss alike.
    EXPECT_EQ(reloaded.Read("raspi", "ip", kMissing), document.Read("raspi", "ip", kMissing));
  }
}

}  // namespace
}  // namespace kestrune
