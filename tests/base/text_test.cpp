// Trimming as the program defines it, and text from another host made fit for a message.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

TEST(TrimTest, RemovesCodesUpToBlankOnly) {
  EXPECT_EQ(Trim(std::string("\x01\t\r\n pi \x1f\x20", 10)), "pi");
  EXPECT_EQ(Trim(std::string("\0a b\0", 5)), "a b");
  EXPECT_EQ(Trim("\x7f"
                 "x"
                 "\xc2\xa0"),
            "\x7f"
            "x"
            "\xc2\xa0");  // DEL and no-break space stay
  EXPECT_EQ(Trim("   "), "");
}

TEST(ShownTextTest, DropsControlsAndCutsWholeCharactersWithAMark) {
  const std::string mark = "\xe2\x80\xa6";
  struct Case {
    std::string text;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"plain", 5, "plain"},
      {"plain!", 5, "plai" + mark},
      {std::string("a\tb\r\nc\x7f\x1b[2J\0d", 14), 20, "abc[2Jd"},
      {"\t\t\t\tabcde", 5, "abcde"},  // what is dropped does not count
      {"a\xc2\x85"                    // C1 NEXT LINE
       "b\xe2\x80\xae"                // RIGHT-TO-LEFT OVERRIDE
       "c\xe2\x81\xa6"                // LEFT-TO-RIGHT ISOLATE
       "d",
       20, "abcd"},
      {"\xc2\xa0x\xe2\x80\x8b", 20, "\xc2\xa0x\xe2\x80\x8b"},  // not controls: they stay
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9", 5, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9"},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9x", 5, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f" + mark},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 3,
       "\xf0\x9f\x98\x80\xf0\x9f\x98\x80" + mark},
      {"a\xff\xc3", 5, "a\xef\xbf\xbd\xef\xbf\xbd"},  // no UTF-8: shown as replacement characters
      {std::string(300, 'a'), SHOWN_TEXT_MAX, std::string(199, 'a') + mark},
      {std::string(200, 'a'), SHOWN_TEXT_MAX, std::string(200, 'a')},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownText(c.text, c.max), c.shown) << c.text;
}

TEST(AsciiTest, ClassesAndCaseCoverAsciiOnly) {
  // Bytes of other characters (here of "\xC3\x89", an accented E) are never letters or digits,
  // and keep their case: whatever the locale, the rules for addresses and names stay ASCII.
  struct Case {
    char c;
    bool digit, alpha, hex;
    char lower;
  } cases[] = {
      {'0', true, false, true, '0'},         {'9', true, false, true, '9'},
      {'a', false, true, true, 'a'},         {'F', false, true, true, 'f'},
      {'g', false, true, false, 'g'},        {'Z', false, true, false, 'z'},
      {'/', false, false, false, '/'},       {':', false, false, false, ':'},
      {'@', false, false, false, '@'},       {'[', false, false, false, '['},
      {'`', false, false, false, '`'},       {'{', false, false, false, '{'},
      {'\xC3', false, false, false, '\xC3'}, {'\x89', false, false, false, '\x89'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAsciiDigit(c.c), c.digit) << c.c;
    EXPECT_EQ(IsAsciiAlpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(IsAsciiAlnum(c.c), c.digit || c.alpha) << c.c;
    EXPECT_EQ(IsAsciiHexDigit(c.c), c.hex) << c.c;
    EXPECT_EQ(AsciiLowerChar(c.c), c.lower) << c.c;
  }
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Location", "lOCATION"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Location", "Locatio"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
  EXPECT_EQ(AsciiLower("RASPI \xC3\x89"), "raspi \xC3\x89");
}

}  // namespace
}  // namespace kestrune
